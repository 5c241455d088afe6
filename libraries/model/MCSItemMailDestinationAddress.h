#pragma once

#include "model/MCSAddress.h"

// One recipient row of the item-mail windows, or one named link row of the share-link window:
// an address with the recipient's mail language and download limit. Never read from JSON.
class MCSItemMailDestinationAddress : public MCSAddress
{
public:
    // A row with every field absent, the language included (the share-link window's link rows).
    MCSItemMailDestinationAddress() = default;
    // A row for the address: its company, department, e-mail, names and post (a field the
    // address lacks stays absent), language "ja", no download limit; no identifier or dates.
    explicit MCSItemMailDestinationAddress(const MCSAddress &address);

    // "ja" or "en".
    const std::optional<QString> &lang() const { return m_lang; }
    void setLang(const std::optional<QString> &lang) { m_lang = lang; }
    // Absent = unlimited, 1 = only once, 0 = limited.
    const std::optional<MCSNumber> &downloadLimit() const { return m_downloadLimit; }
    void setDownloadLimit(const std::optional<MCSNumber> &limit) { m_downloadLimit = limit; }
    const std::optional<QString> &linkIdentifier() const { return m_linkIdentifier; }
    void setLinkIdentifier(const std::optional<QString> &identifier) { m_linkIdentifier = identifier; }

    // A copy as the rows are copied: the address's texts, language and download limit; never
    // the link identifier, entry identifier or dates.
    MCSItemMailDestinationAddress copy() const;

    QString description() const;

private:
    std::optional<QString> m_lang;
    std::optional<MCSNumber> m_downloadLimit;
    std::optional<QString> m_linkIdentifier;
};

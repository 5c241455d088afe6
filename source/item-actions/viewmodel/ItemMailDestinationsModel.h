#pragma once

#include "model/MCSAddress.h"
#include "model/MCSItemMailDestinationAddress.h"

#include <QAbstractTableModel>
#include <QJsonArray>
#include <QString>

#include <optional>
#include <vector>

namespace ferrow {

// The recipients of an item mail: one row per recipient (e-mail address, the language of the
// mail the service sends, how often the recipient may download), the address being typed, and
// the request form of the rows ("destinations").
//
// The table view shows it as it is: columns "mail_address", "lang" and "download_limit". Main
// thread only.
class ItemMailDestinationsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { MailAddressColumn = 0, LangColumn = 1, DownloadLimitColumn = 2, ColumnCount = 3 };
    enum Role {
        // The row's position line (company, department, post) and full name (mail address column).
        CompanyRole = Qt::UserRole + 1,
        NameRole,
        // The row's value: the language ("ja", "en") or the download limit (an integer; invalid for
        // unlimited).
        ValueRole,
    };

    static const QString Japanese; // "ja"
    static const QString English;  // "en"

    explicit ItemMailDestinationsModel(QObject *parent = nullptr);

    const std::vector<MCSItemMailDestinationAddress> &rows() const { return m_rows; }

    // The address field. Adding is possible exactly when its text is a valid e-mail address.
    const QString &typedAddress() const { return m_typedAddress; }
    void setTypedAddress(const QString &text);
    bool canAddTypedAddress() const;
    // Appends a row for the typed address and empties the field; nothing when it is not valid.
    void addTypedAddress();
    // Appends one row per address with an e-mail address, in order, without comparing them with
    // the rows there; an entry without one is left out, since the request would leave its row
    // out too. Answers how many rows were added.
    int addAddresses(const std::vector<MCSAddress> &addresses);

    void setLang(int row, const QString &lang);
    // None: unlimited; 1: only once; 0: limited.
    void setDownloadLimit(int row, const std::optional<qint64> &limit);
    void removeRowAt(int row);

    // One object per row with an e-mail address, in row order: {"email", "lang",
    // "download_limit" (absent for unlimited)}.
    QJsonArray destinations() const;

    // What a new row starts with: limited (0) when the current enterprise restricts downloads,
    // else unlimited; read when the row is made.
    static std::optional<MCSNumber> defaultDownloadLimitValue();
    static QString languageLabel(const QString &lang);
    static QString downloadLimitLabel(const std::optional<qint64> &limit);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    void typedAddressChanged();

private:
    void append(std::vector<MCSItemMailDestinationAddress> rows);
    bool isRow(int row) const { return row >= 0 && row < int(m_rows.size()); }

    std::vector<MCSItemMailDestinationAddress> m_rows;
    QString m_typedAddress;
};

} // namespace ferrow

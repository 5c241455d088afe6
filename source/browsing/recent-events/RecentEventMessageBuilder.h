#pragma once

#include "model/MCSEvent.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace ferrow {

// The one-line sentence of a recent event ("Hanako uploaded report.pdf.") and its tooltip.
//
// The localized sentences mark the parts to emphasise with "<em>" and "</em>"; the sentence
// comes out as segments, each emphasised or not, for the row to colour. Names from the service
// (the user's name, item paths) fill the sentence after its marks have been read, so a name that
// contains "<em>" or any other markup is shown as the text it is. A mark out of place stays in
// the text.
class RecentEventMessageBuilder
{
public:
    struct Segment
    {
        QString text;
        bool emphasized = false;
        friend bool operator==(const Segment &, const Segment &) = default;
    };

    RecentEventMessageBuilder(MCSEvent event, bool textEmphasized);

    const MCSEvent &event() const { return m_event; }
    // The row is selected: both kinds of segment are drawn in the selection's text colour.
    bool textEmphasized() const { return m_textEmphasized; }

    std::vector<Segment> message() const;
    // The sentence without its emphasis.
    QString plainMessage() const;
    QString tooltip() const;

    // The last component of a path, cut to its first 20 characters and "..." when longer
    // (characters as the user sees them, not code units).
    static QString shortFileName(const QString &path);

    // The segments of a text with "<em>" marks whose argument placeholders (argumentToken())
    // are then replaced by `arguments`. Exposed for the tests of the marks' rules.
    static std::vector<Segment> segments(const QString &markedText, const QStringList &arguments);
    // What stands for argument `index` in a marked text until the marks have been read.
    static QString argumentToken(int index);

private:
    // The marked-up sentence's parts: which localized text, with which arguments.
    struct Sentence
    {
        QString markedText;     // the localized text with placeholders for the arguments
        QStringList arguments;  // service names, filled in after the marks are read
    };
    Sentence sentence() const;
    Sentence buildCreateMessage(const QString &username) const;
    Sentence buildMoveMessage(const QString &username) const;
    Sentence buildCopyMessage(const QString &username) const;
    Sentence buildTrashMessage(const QString &username) const;
    Sentence buildRenameMessage(const QString &username) const;
    Sentence buildModifyMessage(const QString &username) const;
    Sentence buildMetadataMessage(const QString &username) const;
    // An upload (file) or creation (folder) naming `path`.
    Sentence uploadOrCreate(const QString &username, const QString &path) const;
    bool isFile() const;

    MCSEvent m_event;
    bool m_textEmphasized;
};

} // namespace ferrow

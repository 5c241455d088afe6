#pragma once

#include "item-actions/metadata/MetadataPropertyRow.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace ferrow {

class MCSPropertyRowView;

// The property list of the metadata window: one row per property type of the item, in the
// service's order, with heights fixed per type and a keyboard focus chain that wraps from the
// last editor to the first. Each rebuild replaces every row; the user's edits are told through
// the signals with the row's index.
class MCSMetadataPropertyViewController : public QWidget
{
    Q_OBJECT

public:
    explicit MCSMetadataPropertyViewController(QWidget *parent = nullptr);

    void setRows(const std::vector<MetadataPropertyRow> &rows, bool canEditMetadata);
    // Enables the rows, still within the permission the rows were built with.
    void setUIEnable(bool enable);

    const QList<MCSPropertyRowView *> &rowViews() const { return m_rowViews; }
    int heightOfRow(int index) const;
    QLabel *titleLabel() const { return m_titleLabel; }

Q_SIGNALS:
    void textEdited(int row, const QString &text);
    void datePicked(int row, const QDate &day);
    void dateCleared(int row);

protected:
    bool focusNextPrevChild(bool next) override;

private:
    void removeCurrentSubviews();

    QLabel *m_titleLabel;
    QWidget *m_stack;
    QVBoxLayout *m_stackLayout;
    QList<MCSPropertyRowView *> m_rowViews;
    QList<int> m_heights;
    QList<QWidget *> m_controls;
    bool m_canEditMetadata = false;
};

} // namespace ferrow

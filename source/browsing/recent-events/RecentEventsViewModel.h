#pragma once

#include "browsing/recent-events/LocalItemOpening.h"

#include "model/MCSEvent.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace kvt {
class KVTRestClient;
}

namespace ferrow {

// The recent events pane without its widgets: loads the latest major events, says what the pane
// shows, and opens the item of a clicked event.
//
//   (new) ─ loadEvents() ─▶ loading ─ events ─▶ completed ─ row clicked ─▶ openingContent
//                              └─ failure ─▶ failed        openingContent ─ item ─▶ completed
//                                                              (then failed if opening fails)
//                                                          openingContent ─ failure ─▶ failed
//
// Each showing of the pane makes a new one, which loads afresh. Main thread only; the service's
// answers after the model has gone are dropped.
class RecentEventsViewModel : public QObject
{
    Q_OBJECT

public:
    enum class State { loading, openingContent, completed, failed };
    // What covers the list: nothing, the spinner, the empty text or the failure's text.
    enum class Overlay { none, loading, empty, failed };

    explicit RecentEventsViewModel(std::shared_ptr<LocalItemOpening> opener, QObject *parent = nullptr);
    RecentEventsViewModel(std::shared_ptr<LocalItemOpening> opener, kvt::KVTRestClient &client,
                          QObject *parent = nullptr);
    ~RecentEventsViewModel() override;

    // GET /events?api_version=2&category=major&limit=20.
    void loadEvents();

    State state() const { return m_state; }
    // The failure's text, while failed.
    const QString &failureMessage() const { return m_failureMessage; }
    const std::optional<MCSEventResponse> &response() const { return m_response; }

    Overlay overlay() const;
    bool isListHidden() const { return m_state != State::completed; }

    // The response's total count, but never more than the events it holds, nor below 0.
    int numberOfRows() const;
    std::optional<MCSEvent> eventAt(int row) const;
    // Rows whose click can open something (MCSEventAdditions: allowsActions).
    bool shouldSelectRow(int row) const;
    // The user clicked the row: fetches the item its event opens and opens it.
    void selectRow(int row);

Q_SIGNALS:
    // Every change of state; the view applies overlay() and the list's visibility.
    void stateChanged();

private:
    void setState(State state, const QString &failureMessage = {});
    void openContent(const MCSItem &item);

    std::shared_ptr<LocalItemOpening> m_opener;
    kvt::KVTRestClient &m_client;
    State m_state = State::completed;
    QString m_failureMessage;
    bool m_failureIsMounting = false; // the failure is the opener's text, not the service's
    std::optional<MCSEventResponse> m_response;
};

} // namespace ferrow

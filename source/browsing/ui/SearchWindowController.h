#pragma once

#include "browsing/search/SearchRunner.h"
#include "browsing/search/SearchWindowServices.h"
#include "browsing/ui/SearchResultsViewController.h"

#include "support/ui/WindowController.h"

#include <QStringList>

class QLineEdit;
class QMenu;

namespace kvt {
class KVTRestClient;
}

namespace ferrow {

class UserDefaults;

// The search window: a search field with its recent terms over the result list. Return in the
// field searches the service for the term; the list shows the newest search's answer and keeps
// the previous one when a search fails. The list's actions go to the program (item-action
// windows, the web page, the video window) or open the item where its project is mounted.
// Closing the window, or dismiss(), stops the search and the thumbnail downloads. Main thread.
class SearchWindowController : public WindowController, public SearchResultsViewControllerDelegate
{
    Q_OBJECT

public:
    static constexpr int MaximumRecents = 10;

    // A controller with its window made, not shown yet.
    static SearchWindowController *instantiate(SearchWindowServices services, QObject *parent = nullptr);
    // For tests: another client and defaults.
    static SearchWindowController *instantiate(SearchWindowServices services, kvt::KVTRestClient &client,
                                               UserDefaults &defaults, QObject *parent = nullptr);
    ~SearchWindowController() override;

    // The field's action: searches for its text unless it is empty.
    void searchAction();
    // Starts a search for the term.
    void search(const QString &term);
    void dismiss() override;

    QLineEdit *searchField() const { return m_searchField; }
    QMenu *recentsMenu() const { return m_recentsMenu; }
    SearchResultsViewController *searchResultsViewController() const { return m_searchResultsViewController; }
    SearchRunner &runner() { return m_runner; }
    // The recent terms, newest first.
    const QStringList &recentSearches() const { return m_recents; }
    // Rebuilds the recents menu as its opening does.
    void updateRecentsMenu();

    // SearchResultsViewControllerDelegate
    void perform(SearchResultAction action, const MCSItem &item) override;
    void perform(SearchResultAction action, const std::vector<MCSItem> &items) override;
    void presentInformationalAlert(const QString &message) override;

Q_SIGNALS:
    // The newest search ended and its outcome (or the previous result) is on screen.
    void searchDidFinish(bool succeeded);

private:
    SearchWindowController(SearchWindowServices services, kvt::KVTRestClient &client, QObject *parent);
    void windowDidLoad(UserDefaults &defaults);
    void addRecent(const QString &term);
    void showSearchResult();
    void stopWork();
    void openItem(const MCSItem &item, bool parentFolder);

    SearchWindowServices m_services;
    SearchRunner m_runner;
    QLineEdit *m_searchField = nullptr;
    QMenu *m_recentsMenu = nullptr;
    SearchResultsViewController *m_searchResultsViewController = nullptr;
    QStringList m_recents;
};

} // namespace ferrow

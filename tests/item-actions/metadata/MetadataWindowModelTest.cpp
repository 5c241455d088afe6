// The decisions of the metadata and tag windows against the local service: loading and the
// permission, saving one operation per change and reloading, the checks that send nothing,
// failures, and the tag window's single request. Requests are counted in the service's log.

#include "ItemActionsTestSupport.h"

#include "item-actions/metadata/MCSMetadataOperationManager.h"
#include "item-actions/metadata/MetadataTags.h"
#include "item-actions/metadata/MetadataWindowModel.h"
#include "support/localization/L10n.h"

#include "model/MCSLocalizedString.h"

#include <QCoreApplication>
#include <QJsonArray>

using namespace ferrow;
using namespace ferrow::test;

namespace {

// Runs the window model against the local service and judges it by its own state, the alerts it
// raises and the requests in the service's log. open() builds the model and begins the load; most
// tests wait for loaded(), edit and save. In metadata mode a save checks the values, fetches the
// item again to confirm it, queues one operation per change and loads the item once more when they
// are done. In tag mode it sends a single PATCH. Tests clear the log just before the step they
// look at, so that the counts belong to that step.
const QString Notes = QStringLiteral("/Design Review/Meetings/notes-week14.md");
const QString Smiley = QStringLiteral("\U0001F600");

class MetadataWindowModelTest : public ItemActionsFixture
{
protected:
    void SetUp() override
    {
        ItemActionsFixture::SetUp();
        m_manager = std::make_unique<MCSMetadataOperationManager>(m_services);
    }
    // The model was given a plain pointer to the manager, so it has to go first. Both go before
    // the base fixture takes the services down.
    void TearDown() override
    {
        m_model.reset();
        m_manager.reset();
        ItemActionsFixture::TearDown();
    }

    // Replaces the model of an earlier call, so a reference obtained from that call must not be
    // used any more. The recorded alerts are kept; a test that opens twice clears them itself.
    MetadataWindowModel &open(const QString &servicePath, MetadataWindowModel::Mode mode = MetadataWindowModel::Mode::metadata,
                              const QString &local = {})
    {
        ItemTarget target = targets({servicePath}).front();
        if (!local.isEmpty())
            target.url = QUrl::fromLocalFile(local);
        m_model = std::make_unique<MetadataWindowModel>(mode, target, m_services, m_manager.get());
        // Connected before updateViews(), so that an alert from the first load is recorded too.
        QObject::connect(m_model.get(), &MetadataWindowModel::alertRequested, [this](const QString &message) { m_alerts.append(message); });
        m_model->updateViews();
        return *m_model;
    }
    // A failed load also ends the loading, so the item itself is asked for as well; without it the
    // wait runs out and the result is false.
    bool loaded() { return waitUntil([this] { return m_model->item().has_value() && !m_model->isLoading(); }); }
    // The item's lookups, the display load and the confirmation alike.
    int lookups() { return devService().log().count(QStringLiteral("GET"), QStringLiteral("/files/.*")); }
    // Matches any path, so a write that a test did not expect raises the count too. Refused
    // requests count like the others.
    int changes()
    {
        int count = 0;
        for (const char *method : {"PATCH", "POST", "PUT", "DELETE"})
            count += devService().log().count(QLatin1String(method), QStringLiteral("/.*"));
        return count;
    }
    // Saves and waits until the reload after the operations is in.
    bool saveAndReload()
    {
        // Taken before the save, so this works whether or not the log was cleared. Two lookups
        // have to follow, the confirmation and the reload. A save without changes makes only the
        // first, so it cannot be waited for with this method.
        const int before = lookups();
        m_model->save();
        // The reload's GET is in the log before its answer is in the model, hence the check of
        // isLoading().
        return waitUntil([&] { return lookups() == before + 2 && !m_model->isLoading() && m_manager->operationCount() == 0; });
    }
    // Finds a row by its title, so tests need not know the order. Without a match it marks the
    // test as failed but cannot stop it, and returns the number of rows, which is one past the
    // last valid index.
    std::size_t row(const QString &name) const
    {
        const auto &rows = m_model->propertyRows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].title() == name)
                return i;
        }
        ADD_FAILURE() << "no row " << name.toStdString();
        return rows.size();
    }

    // Declared before m_model and therefore destroyed after it, which keeps the model's pointer to
    // it good to the end.
    std::unique_ptr<MCSMetadataOperationManager> m_manager;
    std::unique_ptr<MetadataWindowModel> m_model;
    QStringList m_alerts;
};

TEST_F(MetadataWindowModelTest, ChangesGoOutOnceEachThenTheItemIsReloaded)
{
    MetadataWindowModel &model = open(Notes);
    EXPECT_FALSE(model.isSaveEnabled()); // nothing to save before the item is in
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(model.canEditMetadata());
    EXPECT_TRUE(model.isSaveEnabled());
    EXPECT_EQ(model.windowTitle(), L10n::metadataWindowTitle() + QStringLiteral(" | notes-week14.md"));
    // The display load asks for these extra fields and the confirmation does not; that is how the
    // two kinds of GET are told apart further down.
    EXPECT_EQ(devService().log().last(QStringLiteral("GET"), QStringLiteral("/files/.*"))->queryValue(QStringLiteral("fields")),
              QStringLiteral("path_collection,volumes"));
    // One row per property type in the service's order, the unknown "choice" type included.
    QStringList titles;
    for (const MetadataPropertyRow &r : model.propertyRows())
        titles << r.title();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Client"), QStringLiteral("Revision"), QStringLiteral("Due"),
                                   QStringLiteral("Summary"), QStringLiteral("Stage")}));
    EXPECT_EQ(model.tagText(), QStringLiteral("review, week14"));

    // A repeated tag is a change; two values: three requests, the unchanged due date not among them.
    model.setTagText(QStringLiteral("review, review"));
    // Client already has a value and goes out as a PUT, while Summary has none and goes out as a
    // POST.
    model.setPropertyText(row(QStringLiteral("Client")), QStringLiteral("Acme"));
    model.setPropertyText(row(QStringLiteral("Summary")), QStringLiteral("Agenda"));
    // Drops the display load from the log, so that its first entry is the confirmation.
    devService().log().clear();
    ASSERT_TRUE(saveAndReload());
    EXPECT_TRUE(m_alerts.isEmpty()) << m_alerts.join(u'|').toStdString();
    EXPECT_EQ(changes(), 3);
    EXPECT_EQ(devService().log().last(QStringLiteral("PATCH"), QStringLiteral("/files/.*/tags"))->json(),
              (QJsonObject{{QStringLiteral("tags"), QJsonArray{QStringLiteral("review"), QStringLiteral("review")}}}));
    // The parameters go out whole, so id and name are in the body next to the value.
    EXPECT_EQ(devService().log().last(QStringLiteral("PUT"), QStringLiteral("/property_values/1"))->json(),
              (QJsonObject{{QStringLiteral("string_value"), QStringLiteral("Acme")}, {QStringLiteral("id"), 1}, {QStringLiteral("name"), QStringLiteral("Client")}}));
    EXPECT_EQ(devService().log().last(QStringLiteral("POST"), QStringLiteral("/files/.*/property_values"))->json().value(QStringLiteral("text_value")),
              QStringLiteral("Agenda"));
    // The last request is the reload, after every change.
    const auto entries = devService().log().entries();
    EXPECT_EQ(entries.back().method, QStringLiteral("GET"));
    EXPECT_FALSE(entries.front().query.hasQueryItem(QStringLiteral("fields"))); // the confirmation

    // The reload shows the service's state.
    EXPECT_EQ(model.tagText(), QStringLiteral("review, review"));
    EXPECT_EQ(model.propertyRows()[row(QStringLiteral("Client"))].text, QStringLiteral("Acme"));
    EXPECT_EQ(model.propertyRows()[row(QStringLiteral("Summary"))].text, QStringLiteral("Agenda"));

    // A new day goes out as "yyyy/MM/dd" and comes back as the same day.
    model.pickDate(row(QStringLiteral("Due")), QDate(2026, 12, 24));
    // The log still holds the first save. saveAndReload() counts on from the lookups already
    // there, and last() picks the newest PUT.
    ASSERT_TRUE(saveAndReload());
    EXPECT_EQ(devService().log().last(QStringLiteral("PUT"), QStringLiteral("/property_values/3"))->json().value(QStringLiteral("date_value")),
              QStringLiteral("2026/12/24"));
    EXPECT_EQ(model.propertyRows()[row(QStringLiteral("Due"))].dateText(), QStringLiteral("2026/12/24"));
}

TEST_F(MetadataWindowModelTest, AnUnchangedSaveOnlyConfirmsTheItem)
{
    MetadataWindowModel &model = open(Notes);
    ASSERT_TRUE(loaded());
    // The test needs a stored date: the service keeps it with dashes and the row sends it with
    // slashes, so comparing the texts would take an unchanged day for a change.
    ASSERT_TRUE(model.propertyRows()[row(QStringLiteral("Due"))].date.has_value());
    devService().log().clear();
    model.save();
    ASSERT_TRUE(waitUntil([this] { return lookups() == 1 && !m_model->isLoading(); }));
    // Nothing else follows: no operation was queued, and no reload waits for one.
    EXPECT_EQ(m_manager->operationCount(), 0);
    EXPECT_FALSE(model.isObserving());
    // The single entry is the confirmation itself.
    EXPECT_EQ(devService().log().size(), 1);
    EXPECT_TRUE(m_alerts.isEmpty());
}

TEST_F(MetadataWindowModelTest, AFailedChangeNamesThePropertyAndTheOthersStillGo)
{
    MetadataWindowModel &model = open(Notes);
    ASSERT_TRUE(loaded());
    // Only the PUT for Client fails, and only once. Revision has a value id of its own and is not
    // touched by the fault.
    devService().faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/property_values/1")).respondWith(500).times(1));
    model.setPropertyText(row(QStringLiteral("Client")), QStringLiteral("Acme"));
    model.setPropertyText(row(QStringLiteral("Revision")), QStringLiteral("4"));
    model.setTagText(QStringLiteral("review"));
    devService().log().clear();
    // A failed operation counts as finished, so the reload comes all the same.
    ASSERT_TRUE(saveAndReload());
    ASSERT_EQ(m_alerts.size(), 1);
    // The alert has the operation on its first line and the error after the line break; only the
    // first part is compared.
    EXPECT_TRUE(m_alerts[0].startsWith(L10n::metadataAlertPropertyOperation(QStringLiteral("Client")) + QLatin1Char('\n')));
    // The refused PUT is in the log as well, so all three changes were sent.
    EXPECT_EQ(changes(), 3);
    // The reload shows what the service holds: the revision and tags changed, the client not.
    EXPECT_EQ(model.propertyRows()[row(QStringLiteral("Revision"))].text, QStringLiteral("4"));
    // The reload replaces what was typed, so "Acme" gives way to the value the service still has.
    EXPECT_EQ(model.propertyRows()[row(QStringLiteral("Client"))].text, QStringLiteral("Example Corp"));
    EXPECT_EQ(model.tagText(), QStringLiteral("review"));
}

// A removal is a change whatever the value it removes: an integer that holds 0 is cleared too.
TEST_F(MetadataWindowModelTest, ClearingAnIntegerThatHoldsZeroRemovesIt)
{
    MetadataWindowModel &model = open(Notes);
    ASSERT_TRUE(loaded());
    // A first save stores the 0, so that the removal below starts from a value the service really
    // holds.
    model.setPropertyText(row(QStringLiteral("Revision")), QStringLiteral("0"));
    ASSERT_TRUE(saveAndReload());
    // A stored 0 is shown as "0". An empty field stands for no value, and the rest of the test
    // relies on that difference.
    ASSERT_EQ(model.propertyRows()[row(QStringLiteral("Revision"))].text, QStringLiteral("0"));

    model.setPropertyText(row(QStringLiteral("Revision")), QString());
    devService().log().clear();
    ASSERT_TRUE(saveAndReload());
    EXPECT_TRUE(m_alerts.isEmpty()) << m_alerts.join(u'|').toStdString();
    EXPECT_EQ(changes(), 1);
    // Together with the total of one change this rules out a PUT that would write 0 or an empty
    // value instead of removing it.
    EXPECT_EQ(devService().log().count(QStringLiteral("DELETE"), QStringLiteral("/property_values/2")), 1);
    EXPECT_EQ(model.propertyRows()[row(QStringLiteral("Revision"))].text, QString());
}

TEST_F(MetadataWindowModelTest, BadValuesAreExplainedAndNothingIsSent)
{
    MetadataWindowModel &model = open(Notes);
    ASSERT_TRUE(loaded());
    struct Case
    {
        QString property; // empty: the tags
        QString text;
        QString reason;
    };
    // The second argument is whatever the text of the key needs: the limit, or the character that
    // was refused.
    const auto reason = [](const char *key, const QString &name, const QString &value) {
        return MCSLocalizedString::localizedFormat(QLatin1String(key), {name, value});
    };
    // The lengths are one step past their limits: 51 characters over 50, ten digits over nine, a
    // tag of 191 over 190.
    const Case cases[] = {
        {QStringLiteral("Client"), QString(51, QLatin1Char('x')), reason("metadata.alert.property.invalid-length", QStringLiteral("Client"), QStringLiteral("50"))},
        {QStringLiteral("Summary"), QStringLiteral("ok ") + Smiley, reason("metadata.alert.property.invalid-char", QStringLiteral("Summary"), Smiley)},
        {QStringLiteral("Revision"), QStringLiteral("1000000000"), reason("metadata.alert.property.invalid-length-digit", QStringLiteral("Revision"), QStringLiteral("9"))},
        {QString(), QString(191, QLatin1Char('t')), L10n::metadataAlertTagInvalidLength(190)},
        {QString(), QStringLiteral("party") + Smiley, L10n::metadataAlertTagInvalidChar(Smiley)},
    };
    const QString tags = model.tagText();
    // A copy, not a reference, because the edits below change the model's own rows. Each case is
    // put back from it; a bad value left behind would add its reason to the next alert.
    const std::vector<MetadataPropertyRow> original = model.propertyRows();
    devService().log().clear();
    for (const Case &c : cases) {
        std::optional<std::size_t> index;
        if (c.property.isEmpty()) {
            model.setTagText(c.text);
        } else {
            index = row(c.property);
            model.setPropertyText(*index, c.text);
        }
        m_alerts.clear();
        // No wait is needed: the checks run inside save(), so the alert is there when it returns.
        model.save();
        ASSERT_EQ(m_alerts.size(), 1) << c.text.toStdString();
        EXPECT_TRUE(m_alerts[0].startsWith(c.reason)) << m_alerts[0].toStdString();
        model.setTagText(tags);
        if (index)
            model.setPropertyText(*index, original[*index].text);
    }
    // Two bad values: one alert, a reason per line.
    model.setPropertyText(row(QStringLiteral("Client")), QString(51, QLatin1Char('x')));
    model.setPropertyText(row(QStringLiteral("Revision")), QStringLiteral("-1000000000"));
    m_alerts.clear();
    model.save();
    ASSERT_EQ(m_alerts.size(), 1);
    // Two reasons bring two line breaks, so the last reason is followed by one too. That is why
    // the cases above compare only the start of the alert.
    EXPECT_EQ(m_alerts[0].count(u'\n'), 2);
    // The log was cleared once before the loop, so this covers all the saves above. Bad values
    // stop a save even before the confirming GET.
    EXPECT_EQ(devService().log().size(), 0);
}

TEST_F(MetadataWindowModelTest, AViewerMayOnlyLook)
{
    MetadataWindowModel &model = open(QStringLiteral("/.taro_社内資料/ガイド.txt"));
    // The permission comes with the item, so until the load is done the button still shows.
    EXPECT_TRUE(model.showsSaveButton());
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(model.canEditMetadata());
    EXPECT_FALSE(model.showsSaveButton());
    EXPECT_FALSE(model.areEditorsEnabled());
    devService().log().clear();
    model.save();
    // Gives anything that save() might have posted a chance to run before the log is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(devService().log().size(), 0);
}

TEST_F(MetadataWindowModelTest, NoItemNoSave)
{
    // The item is not there: the load fails with the default text and Save stays unavailable.
    MetadataWindowModel &model = open(QStringLiteral("/Design Review/missing.txt"));
    ASSERT_TRUE(waitUntil([this] { return !m_alerts.isEmpty(); }));
    EXPECT_FALSE(model.isLoading());
    EXPECT_FALSE(model.isSaveEnabled());
    model.save();
    // The one lookup is the failed load; a save without an item does not even try to confirm it.
    EXPECT_EQ(lookups(), 1);

    // The item goes away between loading and saving: the confirmation says so, nothing is sent.
    m_alerts.clear();
    // This destroys the first model, so the earlier reference is not used from here on.
    MetadataWindowModel &notes = open(Notes);
    ASSERT_TRUE(loaded());
    notes.setTagText(QStringLiteral("gone"));
    // Added only after the load, so the first GET to meet it is the confirmation made by save().
    devService().faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/files/.*"))
                                  .respondWithJson(404, {{QStringLiteral("code"), QStringLiteral("not_found")}}).times(1));
    devService().log().clear();
    notes.save();
    ASSERT_TRUE(waitUntil([this] { return !m_alerts.isEmpty(); }));
    EXPECT_EQ(changes(), 0);
    // A failed confirmation leaves the loaded item in place, so the save can be tried again.
    EXPECT_TRUE(notes.isSaveEnabled());
}

TEST_F(MetadataWindowModelTest, TheTagWindowSendsItsListEveryTime)
{
    MetadataWindowModel &model = open(QStringLiteral("/Welcome.txt"), MetadataWindowModel::Mode::tagsOnly,
                                      QStringLiteral("/Volumes/demo/Welcome.txt"));
    ASSERT_TRUE(loaded());
    // Tag mode has no property rows.
    EXPECT_TRUE(model.propertyRows().empty());
    EXPECT_EQ(model.tagText(), QStringLiteral("getting-started"));
    struct Case
    {
        QString text;
        QJsonArray sent;
    };
    const Case cases[] = {
        {QStringLiteral("getting-started"), {QStringLiteral("getting-started")}}, // unchanged, sent all the same
        {QStringLiteral(",b"), {QStringLiteral("b")}},
        {QString(), {}},
    };
    for (const Case &c : cases) {
        model.setTagText(c.text);
        devService().log().clear();
        model.save();
        ASSERT_TRUE(waitUntil([this] { return devService().log().count(QStringLiteral("PATCH"), QStringLiteral("/files/.*/tags")) == 1 && !m_model->isLoading(); }));
        // No confirmation comes before the PATCH and no reload after it, unlike in the metadata
        // window.
        EXPECT_EQ(devService().log().size(), 1);
        EXPECT_EQ(devService().log().last(QStringLiteral("PATCH"), QStringLiteral("/files/.*/tags"))->json().value(QStringLiteral("tags")).toArray(), c.sent);
        // Compared as tokens, so the separators in the shown text do not matter: ",b" and "b" give
        // the same list.
        EXPECT_EQ(MetadataTags::tokens(model.tagText()), QJsonValue(c.sent).toVariant().toStringList());
    }
    // One event for each of the three saves, the unchanged and the empty list included.
    EXPECT_EQ(m_events, QStringList(3, QStringLiteral("Tagging succeeded")));

    // The fault is added after the loop, so it meets only the save below.
    devService().faults().add(dev::Fault::on(QStringLiteral("PATCH"), QStringLiteral("/files/.*/tags")).respondWith(500).times(1));
    model.setTagText(QStringLiteral("kept"));
    model.save();
    ASSERT_TRUE(waitUntil([this] { return !m_alerts.isEmpty(); }));
    EXPECT_EQ(m_events.back(), QStringLiteral("Tagging failed"));
    EXPECT_EQ(model.tagText(), QStringLiteral("kept")); // what was typed stays
}

} // namespace

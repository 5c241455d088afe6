/*
 * Checks the way from a localized key to the text a user sees: the formatter that fills
 * placeholders, the tables that map keys to texts per language, and the accessors that join the
 * two. Formatter tests use literal texts and an explicit locale, so their results do not depend on
 * the machine. The catalog ties the rest together, as it states which arguments a key takes and so
 * which placeholders its translations may hold. Tests that format through accessors change the
 * process-wide default locale and have to put it back before they end.
 */
#include "support/localization/L10n.h"
#include "support/localization/LocalizedStringTable.h"
#include "support/localization/StringFormatter.h"

#include "TestSupport.h"

#include <QLocale>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

using namespace ferrow;
using K = FormatArgument::Kind;

namespace {

// Fixed so that the decimal signs in the expected strings hold on any machine.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// A refused text comes back as nullopt, which equals no string, so comparing the result directly
// with a QString fails cleanly instead of reading an empty optional.
std::optional<QString> fmt(const QString &text, const QList<FormatArgument> &arguments,
                           const QLocale &locale = kEnglish)
{
    return StringFormatter::format(text, arguments, locale);
}

} // namespace

// 3.25 is exact in binary, so one decimal is a true tie; the expected 3.2 shows that it goes to
// the even digit.
TEST(StringFormatter, SubstitutesTextIntegerAndNumberInOnePass)
{
    EXPECT_EQ(fmt(QStringLiteral("%@ has %ld items (%.1f GB)"),
                  {FormatArgument::fromValue(QStringLiteral("Design")), FormatArgument::fromInteger(12),
                   FormatArgument::fromNumber(3.25)}),
              QStringLiteral("Design has 12 items (3.2 GB)"));
    // -9000000000 does not fit in 32 bits, so a conversion that narrowed the value would show
    // here.
    EXPECT_EQ(fmt(QStringLiteral("%lld|%qd|%li"),
                  {FormatArgument::fromInteger(-9000000000LL), FormatArgument::fromInteger(1),
                   FormatArgument::fromInteger(2)}),
              QStringLiteral("-9000000000|1|2"));
    EXPECT_EQ(fmt(QStringLiteral("%f %g %e"),
                  {FormatArgument::fromNumber(1.5), FormatArgument::fromNumber(0.5), FormatArgument::fromNumber(1500)}),
              QStringLiteral("1.500000 0.5 1.500000e+03"));
}

TEST(StringFormatter, ArgumentsAreNeverScannedAgain)
{
    // If placeholders were replaced one after the other in the growing result, the "%@" brought in
    // by the first argument would take the "b" meant for the second.
    EXPECT_EQ(fmt(QStringLiteral("%@ and %@"),
                  {FormatArgument::fromValue(QStringLiteral("%@ %ld %%")), FormatArgument::fromValue(QStringLiteral("b"))}),
              QStringLiteral("%@ %ld %% and b"));
}

TEST(StringFormatter, PercentEscapesAndLiteralText)
{
    EXPECT_EQ(fmt(QStringLiteral("100%% done"), {}), QStringLiteral("100% done"));
    EXPECT_EQ(fmt(QStringLiteral("%ld%%"), {FormatArgument::fromInteger(50)}), QStringLiteral("50%"));
    EXPECT_EQ(fmt(QString(), {}), QString());
    EXPECT_EQ(fmt(QStringLiteral("日本語"), {}), QStringLiteral("日本語"));
}

TEST(StringFormatter, PositionalPlaceholdersMayReorder)
{
    EXPECT_EQ(fmt(QStringLiteral("%2$@ / %1$@"),
                  {FormatArgument::fromValue(QStringLiteral("a")), FormatArgument::fromValue(QStringLiteral("b"))}),
              QStringLiteral("b / a"));
    // Positions may repeat, so in this form the number of placeholders need not equal the number
    // of arguments.
    EXPECT_EQ(fmt(QStringLiteral("%1$@ %1$@"), {FormatArgument::fromValue(QStringLiteral("x"))}),
              QStringLiteral("x x"));
}

// Each case goes through both entry points: matches() sees only the kinds, format() gets real
// arguments. They have to agree, because the table test relies on matches() to tell whether a
// translation can be formatted.
TEST(StringFormatter, RefusesTextsThatDoNotMatchTheArguments)
{
    struct Case
    {
        const char *text;
        QList<K> kinds;
    };
    const std::vector<Case> refused = {
        {"%@", {}},                    // placeholder in a constant text
        {"50 % off", {}},              // lone percent sign
        {"ends with %", {}},
        {"%@", {K::Integer}},          // wrong kind
        {"%ld", {K::Text}},
        {"%d", {K::Integer}},          // not a 64-bit placeholder
        {"%.1f", {K::Integer}},
        {"%@ %@", {K::Text}},          // too many placeholders
        {"%@", {K::Text, K::Text}},    // an argument left over
        {"%1$@ %@", {K::Text, K::Text}}, // mixed forms
        {"%3$@", {K::Text, K::Text}},  // position out of range
        {"%0$@", {K::Text}},
        {"%s", {K::Text}},             // C strings are never arguments
        {"%5ld", {K::Integer}},        // widths are not used
        {"%.2@", {K::Text}},
    };
    for (const Case &c : refused) {
        EXPECT_FALSE(StringFormatter::matches(QString::fromUtf8(c.text), c.kinds)) << c.text;
        // Builds one argument of each listed kind. The values are arbitrary, since the kind alone
        // decides whether a text is refused.
        QList<FormatArgument> arguments;
        for (K kind : c.kinds)
            arguments.append(kind == K::Text ? FormatArgument::fromValue(QStringLiteral("t"))
                                 : kind == K::Integer ? FormatArgument::fromInteger(1)
                                                      : FormatArgument::fromNumber(1.0));
        EXPECT_FALSE(fmt(QString::fromUtf8(c.text), arguments).has_value()) << c.text;
    }
    // The counterpart to the loop: a matches() that refused everything would pass all the cases
    // above.
    EXPECT_TRUE(StringFormatter::matches(QStringLiteral("%.1f %@"), {K::Number, K::Text}));
}

TEST(StringFormatter, NumbersFollowTheLocaleAndTextArgumentsTheirDescription)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    // The locale changes the decimal sign but adds no grouping: 12345.678 is rounded to two places
    // and printed as 12345,68, not 12.345,68.
    EXPECT_EQ(fmt(QStringLiteral("%.2f"), {FormatArgument::fromNumber(12345.678)}, german), QStringLiteral("12345,68"));
    // fromValue() makes a text argument whatever it wraps, so the number 42 goes with "%@" here,
    // and an invalid QVariant prints as "(null)".
    EXPECT_EQ(fmt(QStringLiteral("%@|%@|%@"),
                  {FormatArgument::fromValue(42), FormatArgument::fromValue(QUrl(QStringLiteral("file:///tmp/a b"))),
                   FormatArgument::fromValue(QVariant())}),
              QStringLiteral("42|file:///tmp/a b|(null)"));
}

TEST(LocalizedStringTable, EveryBundledTableHoldsEveryKeyWithMatchingPlaceholders)
{
    const auto &catalog = L10n::keyCatalog();
    // The catalog is generated from L10nKeys.def; an empty one would make the loop below vacuous.
    ASSERT_GT(catalog.size(), 300);
    // At least one key must take arguments, or the placeholder check below would only ever see
    // constant texts.
    EXPECT_TRUE(std::any_of(catalog.begin(), catalog.end(), [](const auto &info) { return !info.arguments.isEmpty(); }));

    // Compares in both directions: a catalog key absent from a table fails, and so does a table
    // key that the catalog does not know.
    for (const QString &language : LocalizedStringTable::availableLanguages()) {
        const auto table = LocalizedStringTable::load(language);
        ASSERT_TRUE(table.has_value()) << qPrintable(language);
        QStringList known;
        for (const auto &info : catalog) {
            known.append(info.key);
            ASSERT_TRUE(table->contains(info.key)) << qPrintable(language) << " lacks " << qPrintable(info.key);
            // Which plural form is used depends on the count at run time, so every variant has to
            // accept the same arguments.
            for (const QString &text : table->variants(info.key))
                EXPECT_TRUE(StringFormatter::matches(text, info.arguments))
                    << qPrintable(language) << ": " << qPrintable(info.key) << " = " << qPrintable(text);
        }
        for (const QString &key : table->keys())
            EXPECT_TRUE(known.contains(key)) << qPrintable(language) << " has the unknown key " << qPrintable(key);
    }
}

TEST(LocalizedStringTable, MissingKeyShowsTheKeyAndLanguageFollowsTheUser)
{
    const LocalizedStringTable table(QStringLiteral("en"), {{QStringLiteral("a"), QStringLiteral("A")}});
    EXPECT_EQ(table.text(QStringLiteral("a")), QStringLiteral("A"));
    EXPECT_EQ(table.text(QStringLiteral("menu.app.quit")), QStringLiteral("menu.app.quit"));

    // The first entry in the user's order that has a table wins, and the region is ignored:
    // "ja-JP" gives "ja". Entries without a table are passed over, and English answers when none
    // is left or the list is empty.
    EXPECT_EQ(LocalizedStringTable::preferredLanguage({QStringLiteral("ja-JP"), QStringLiteral("en-US")}), QStringLiteral("ja"));
    EXPECT_EQ(LocalizedStringTable::preferredLanguage({QStringLiteral("fr-FR"), QStringLiteral("ja")}), QStringLiteral("ja"));
    EXPECT_EQ(LocalizedStringTable::preferredLanguage({QStringLiteral("de_DE.UTF-8")}), QStringLiteral("en"));
    EXPECT_EQ(LocalizedStringTable::preferredLanguage({}), QStringLiteral("en"));
    // Loading does not fall back to English; that choice belongs to preferredLanguage().
    EXPECT_FALSE(LocalizedStringTable::load(QStringLiteral("xx")).has_value());
}

TEST(LocalizedStringTable, CountedTextsTakeTheLanguagesPluralForm)
{
    const auto english = LocalizedStringTable::load(QStringLiteral("en"));
    const auto japanese = LocalizedStringTable::load(QStringLiteral("ja"));
    ASSERT_TRUE(english && japanese);
    // The count goes in twice: once to choose the plural form and once as the number printed in
    // it. A count of 1 picks the singular text and gives “plan”: 1 result.
    const auto summary = [](const LocalizedStringTable &table, qint64 count) {
        return *StringFormatter::format(table.text(QStringLiteral("search.summary"), count),
                                        {FormatArgument::fromValue(QStringLiteral("plan")), FormatArgument::fromInteger(count)},
                                        QLocale(QLocale::English));
    };
    // 21 is among the counts because some languages use the singular form for numbers ending in 1;
    // English must not.
    const struct
    {
        qint64 count;
        QString english;
    } cases[] = {
        {0, QStringLiteral("“plan”: 0 results")},
        {1, QStringLiteral("“plan”: 1 result")},
        {2, QStringLiteral("“plan”: 2 results")},
        {21, QStringLiteral("“plan”: 21 results")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(summary(*english, c.count), c.english);
        // Japanese counts without plural forms.
        EXPECT_EQ(summary(*japanese, c.count), QStringLiteral("「plan」の検索結果: %1 件").arg(c.count));
    }
    // A text without forms answers every count.
    EXPECT_EQ(english->text(QStringLiteral("Cancel"), 1), english->text(QStringLiteral("Cancel")));

    // The accessor picks the form by its count.
    QLocale::setDefault(kEnglish);
    // The accessor reads the main table, whose language follows the user running the test, so the
    // expected text is chosen to suit it.
    EXPECT_EQ(L10n::searchSummary(QStringLiteral("plan"), 1), LocalizedStringTable::main().language() == QLatin1String("en")
                                                                  ? QStringLiteral("“plan”: 1 result")
                                                                  : summary(*japanese, 1));
    // The default locale belongs to the whole process; left in place, it would reach the tests
    // that run later.
    QLocale::setDefault(QLocale::system());
}

TEST(L10n, AccessorsReadTheUsersTable)
{
    const LocalizedStringTable &table = LocalizedStringTable::main();
    EXPECT_EQ(L10n::cancel(), table.text(QStringLiteral("Cancel")));
    EXPECT_EQ(L10n::menuAppQuit(), table.text(QStringLiteral("menu.app.quit")));
    EXPECT_EQ(L10n::volumeUserRoleEditor(), table.text(QStringLiteral("VolumeUserRole.Editor")));
    // A missing key is shown as itself, so the comparison with the table would hold even without a
    // translation. This line proves that a real text was found.
    EXPECT_NE(L10n::menuAppQuit(), QStringLiteral("menu.app.quit"));

    QLocale::setDefault(kEnglish);
    // The argument looks like a placeholder and has to come through the accessor unchanged.
    const QString summary = L10n::searchSummary(QStringLiteral("%@ report"), 7);
    EXPECT_TRUE(summary.contains(QStringLiteral("%@ report"))) << qPrintable(summary);
    EXPECT_TRUE(summary.contains(QStringLiteral("7"))) << qPrintable(summary);
    const QString used = L10n::projectLabelAmountOfUsed(1.25f, QStringLiteral("GB"));
    // 1.25 lies halfway between two one-decimal values, so either rounding is accepted.
    EXPECT_TRUE(used.contains(QStringLiteral("1.2%")) || used.contains(QStringLiteral("1.3%"))) << qPrintable(used);
    EXPECT_TRUE(used.contains(QStringLiteral("GB"))) << qPrintable(used);
    EXPECT_EQ(L10n::searchButtonSortTitle(QStringLiteral("x")),
              *StringFormatter::format(table.text(QStringLiteral("search.button.sort.title")),
                                       {FormatArgument::fromValue(QStringLiteral("x"))}));
    QLocale::setDefault(QLocale::system());
}

TEST(L10n, ConstantTextIsComputedOnceAcrossThreads)
{
    // Sized before the threads start: each thread writes its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<QString> seen(8);
    std::vector<std::unique_ptr<QThread>> threads;
    std::atomic<bool> go{false};
    for (size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference, so the threads must be joined before these locals go away.
        threads.emplace_back(QThread::create([&, i] {
            // Spins until all threads have been started, so that their first calls fall as close
            // together as possible.
            while (!go.load()) {
            }
            seen[i] = L10n::menuWindowZoom();
        }));
        threads.back()->start();
    }
    go = true;
    // Joining also makes the threads' writes to the vector visible to the checks below.
    for (auto &t : threads)
        t->wait();
    for (const QString &s : seen) {
        EXPECT_EQ(s, seen.front());
        // Copies of a QString share one buffer and constData() does not detach it, so equal
        // pointers mean copies of the same string, which equal text alone would not prove.
        EXPECT_EQ(s.constData(), seen.front().constData()); // one shared value, not eight lookups
    }
}

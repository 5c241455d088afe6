// The values the large-file transfer carries: contexts, commands, jobs, gateway records and the
// retry error.

#include "VortaTestSupport.h"

#include "vorta/infra/VORTACleanupDownloadingDataJob.h"
#include "vorta/infra/VORTAMoveToTambleJob.h"
#include "vorta/model/VORTAPath.h"
#include "vorta/request/VORTACommend.h"
#include "vorta/request/VORTADecodingError.h"
#include "vorta/request/VORTAErrorResponse.h"
#include "vorta/request/VORTATransportInfo.h"


#include "core/Log.h"
#include "core/LogFormatter.h"
#include "core/UserDefaults.h"

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

// The spaces in the folder and the file name matter: the tests below expect them unescaped in
// commands, summaries and jobs, so an address passed on in its encoded form would show up as %20.
const QUrl LocalFile = QUrl::fromLocalFile(QStringLiteral("/home/alice/Movies/summer holiday/clip one.mov"));

// A value from a link reaches the log as one line (as the program's log files, the system log
// and the console lay it out): a line break in it cannot forge a line of its own.
TEST(VortaURLTest, AnActionFromALinkCannotWriteALogLineOfItsOwn)
{
    // The capture has to be in place before the link is read, since the message is logged during
    // that call.
    log::ScopedLogCapture capture;
    // The %0A decodes to a line break, and the text after it imitates the start of a genuine log
    // line.
    const QUrl link(QStringLiteral("ferrow+vorta://alice@host.example/files/123?action=%0A2026-12-14 13:00:00.000 [E] [main] FORGED"));
    EXPECT_FALSE(VORTAURL::getActionType(link));
    QStringList lines;
    for (const log::LogMessage &message : capture.logger().messages()) {
        // Other messages may be captured too, so only those that carry the marker are laid out and
        // counted.
        if (message.message.contains(QStringLiteral("FORGED")))
            lines << log::LogFormatter().formatLogMessage(message);
    }
    ASSERT_EQ(lines.size(), 1);
    EXPECT_FALSE(lines[0].contains(QLatin1Char('\n'))) << lines[0].toStdString();
    // The line break must come out as two characters, a backslash and an n. The doubled backslash
    // in this literal is just how C++ spells the first of them.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("[VORTAURL.getActionType()] invalid action: \\n2026-12-14 13:00:00.000 [E] [main] FORGED ")))
        << lines[0].toStdString();
}

TEST(VortaContextTest, EachContextIsItsOwnOperation)
{
    const VORTAPreparatoryContext upload(uploadContext(QStringLiteral("104")));
    const VORTAContext first(LocalFile, upload, {QStringLiteral("/"), QStringLiteral("104")});
    const VORTAContext second(LocalFile, upload, {QStringLiteral("/"), QStringLiteral("104")});
    // Both contexts are built from equal values, so only an identity given to each one separately
    // can tell them apart. Two transfers of the same file to the same place must not be taken for
    // one.
    EXPECT_NE(first.id(), second.id());
    EXPECT_EQ(first.targetItemID(), QStringLiteral("104"));
    EXPECT_EQ(first.actionType(), VORTAURL::ActionType::upload);

    const VORTAContext download(QUrl::fromLocalFile(QStringLiteral("/tmp")), VORTAPreparatoryContext(downloadContext(QStringLiteral("501"))),
                                {QStringLiteral("/vorta/x"), QStringLiteral("x")});
    // The path's name is "x" here while the expected item is 501, which shows that the target
    // comes from the preparatory context and not from the path.
    EXPECT_EQ(download.targetItemID(), QStringLiteral("501"));
    EXPECT_EQ(download.actionType(), VORTAURL::ActionType::download);
}

TEST(VortaContextTest, DescriptionsNeverShowThePassword)
{
    VORTAUploadPreparatoryContext prep = uploadContext();
    // The setting is changed before the context is built from it, because the context's
    // description is expected to end with it.
    prep.settings.forceTCP = true;
    const VORTAContext context(LocalFile, VORTAPreparatoryContext(prep), {QStringLiteral("/"), QStringLiteral("104")});
    for (const QString &text : {context.description(), prep.description(), downloadContext().description()}) {
        EXPECT_FALSE(text.contains(testUser().password)) << text.toStdString();
        // Checking that the user's part is present gives the password check its worth: a
        // description that dropped the user entirely would pass the first check without proving
        // anything.
        EXPECT_TRUE(text.contains(QStringLiteral("[User]: (vorta-alice) bandrate 2000 bandwidth 3000"))) << text.toStdString();
    }
    EXPECT_TRUE(context.description().endsWith(QStringLiteral("[Settings]: forceTCP true\n}>")));
    EXPECT_TRUE(prep.description().startsWith(QStringLiteral("<VORTAUploadPreparatoryContext: { \n[Domain]: link.example\n")));
}

TEST(VortaContextTest, ForceTCPIsReadFromTheDefaultsWhenTheContextIsMade)
{
    // A defaults file in a scratch folder keeps the test away from the real settings. The key is
    // missing at first, and a missing key has to read as false.
    UserDefaults defaults(scratchDir(QStringLiteral("vorta-defaults")) + QStringLiteral("/standard.ini"));
    EXPECT_FALSE(VORTATransportSettings::fromDefaults(defaults).forceTCP);
    defaults.setBool(QStringLiteral("VORTAForceTCP"), true);
    EXPECT_TRUE(VORTATransportSettings::fromDefaults(defaults).forceTCP);
}

TEST(VortaContextTest, PathsDecodeOnlyWithBothTexts)
{
    struct Case
    {
        const char *json;
        bool decodes;
    };
    // Both members must be there and both must be texts. The number 7 is not turned into "7", and
    // an array with two texts in it is no substitute for the object.
    for (const Case &c : {Case{R"({"path": "/vorta/a/b.mov", "name": "b.mov"})", true},
                          Case{R"({"path": "/vorta/a/b.mov"})", false},
                          Case{R"({"path": 7, "name": "b.mov"})", false},
                          Case{R"(["/vorta", "b"])", false}}) {
        // The value is wrapped in an array and taken out again, so that any kind of JSON value,
        // the bare array of the last case included, reaches the decoder as a QJsonValue.
        const auto path = VORTAPath::decode(QJsonDocument::fromJson(QByteArray("[") + c.json + "]").array().at(0));
        EXPECT_EQ(path.has_value(), c.decodes) << c.json;
    }
}

TEST(VortaCommandTest, BodiesCarryTheWholeServerObject)
{
    struct Case
    {
        bool forceTCP;
        const char *proto;
        const char *altProto;
    };
    // Normally UDP is tried with TCP as the alternative. Forcing TCP has to change both members:
    // if only the first changed, the pair would no longer differ from the default in the way the
    // setting promises.
    for (const Case &c : {Case{false, "UDP", "TCP"}, Case{true, "TCP", "TCP"}}) {
        VORTAUploadPreparatoryContext prep = uploadContext();
        prep.settings.forceTCP = c.forceTCP;
        const VORTAContext context(LocalFile, VORTAPreparatoryContext(prep), {QStringLiteral("/"), QStringLiteral("104")});
        const QJsonObject body = VORTAFileDirectSendCommand(context).dictionary();
        EXPECT_EQ(body.value(QStringLiteral("command")).toString(), QStringLiteral("file_send_direct"));
        // The command carries a local path, not a file URL, so the spaces stay as they are.
        EXPECT_EQ(body.value(QStringLiteral("file")).toString(), LocalFile.toLocalFile());
        EXPECT_EQ(body.value(QStringLiteral("send_path")).toString(), QStringLiteral("/"));
        const QJsonObject server = body.value(QStringLiteral("server")).toObject();
        // The exact count catches a member that was dropped or added, even though only some of the
        // eleven are compared by value below.
        EXPECT_EQ(server.size(), 11);
        EXPECT_EQ(server.value(QStringLiteral("proto")).toString(), QLatin1String(c.proto));
        EXPECT_EQ(server.value(QStringLiteral("alt_proto")).toString(), QLatin1String(c.altProto));
        EXPECT_TRUE(server.value(QStringLiteral("encrypt")).isBool() && server.value(QStringLiteral("encrypt")).toBool());
        EXPECT_EQ(server.value(QStringLiteral("password")).toString(), testUser().password);
        EXPECT_EQ(server.value(QStringLiteral("user")).toString(), testUser().username);
        EXPECT_EQ(server.value(QStringLiteral("bandwidth")).toInteger(), 3000);
    }

    // Receiving turns the roles round: "file" is now the path on the server and "recv_path" the
    // local folder, where sending had the local file and the server's folder.
    const VORTAContext receive(QUrl::fromLocalFile(QStringLiteral("/home/alice/Downloads")),
                               VORTAPreparatoryContext(downloadContext()),
                               {QStringLiteral("/vorta/u/501/big file.mov"), QStringLiteral("big file.mov")});
    const QJsonObject body = VORTAFileDirectReceiveCommand(receive).dictionary();
    EXPECT_EQ(body.value(QStringLiteral("command")).toString(), QStringLiteral("file_receive_direct"));
    EXPECT_EQ(body.value(QStringLiteral("file")).toString(), QStringLiteral("/vorta/u/501/big file.mov"));
    EXPECT_EQ(body.value(QStringLiteral("recv_path")).toString(), QStringLiteral("/home/alice/Downloads"));
}

TEST(VortaCommandTest, SummariesNameTheFileButNotTheAccount)
{
    VORTAUploadPreparatoryContext prep = uploadContext();
    prep.settings.forceTCP = true;
    const VORTAContext send(LocalFile, VORTAPreparatoryContext(prep), {QStringLiteral("/"), QStringLiteral("104")});
    // The text is compared whole, so punctuation and spacing count as well. Only the last part of
    // the path appears, without the folder it lies in.
    EXPECT_EQ(VORTAFileDirectSendCommand(send).summary(),
              QStringLiteral("<VORTAFileDirectSendCommand :{ command=file_send_direct, file=clip one.mov, server={ proto: TCP, "
                             "address: 127.0.0.1, port: 1 altProto: TCP}, user={ bandrate: 2000, bandwidth: 3000 } }>"));
    const VORTAContext receive(QUrl::fromLocalFile(QStringLiteral("/tmp")), VORTAPreparatoryContext(downloadContext()),
                               {QStringLiteral("/vorta/u/501/big file.mov"), QStringLiteral("big file.mov")});
    const QString summary = VORTAFileDirectReceiveCommand(receive).summary();
    EXPECT_EQ(summary, QStringLiteral("<VORTAFileDirectReceiveCommand :{ command=file_receive_direct, file=big file.mov, "
                                      "server={ proto: UDP, address: 127.0.0.1, port: 1, altProto: TCP }, user={ bandrate: "
                                      "2000, bandwidth: 3000 } }>"));
    // The comparison above already settles this for the texts expected today. These two checks
    // keep the rule in force if the expected wording is ever edited.
    EXPECT_FALSE(summary.contains(testUser().username));
    EXPECT_FALSE(summary.contains(testUser().password));
}

TEST(VortaJobTest, JobsCarryTheirMembersAsTexts)
{
    const VORTAContext context(LocalFile, VORTAPreparatoryContext(uploadContext(QStringLiteral("104"))),
                               {QStringLiteral("/"), QStringLiteral("104")});
    // The name is taken from the local file, "clip one.mov", and not from the path's name, which
    // is "104" here. The "jid" is the item that the upload was aimed at.
    const QMap<QString, QString> move = VORTAMoveToTambleJob(QStringLiteral("sid-9"), context).job();
    EXPECT_EQ(move, (QMap<QString, QString>{{QStringLiteral("act"), QStringLiteral("move_to_tamble")},
                                            {QStringLiteral("sid"), QStringLiteral("sid-9")},
                                            {QStringLiteral("jid"), QStringLiteral("104")},
                                            {QStringLiteral("name"), QStringLiteral("clip one.mov")}}));
    // The four values are given by position, and all of them are texts, so swapping two would
    // still compile. The check on "path" would notice only a swap that involves the third.
    const VORTACleanupDownloadingDataJob cleanup{QStringLiteral("remove"), QStringLiteral("sid-3"), QStringLiteral("/vorta/x"),
                                                 QStringLiteral("vorta-alice")};
    EXPECT_EQ(cleanup.job().value(QStringLiteral("path")), QStringLiteral("/vorta/x"));
    EXPECT_EQ(cleanup.job().size(), 4);
}

// A complete record that decodes. Tests copy it and change one member, so that a failure points at
// that member. Its numbers agree with each other: 1048576 of 4194304 bytes is 25 percent.
QJsonObject transportRecord()
{
    return QJsonObject{{"attribute", "file"},   {"average_speed", 700},   {"commType", "U"},
                       {"elapsed_time", 12},    {"file", "movie.mov"},    {"file_id", "f-1"},
                       {"path", "/tmp/movie.mov"}, {"percent", 25.0},     {"remain_time", 30},
                       {"size", 4194304},       {"speed", 800},           {"start_time", 1700000000},
                       {"status", "comm_transferring"}, {"transfered_size", 1048576}, {"transport_id", 17},
                       {"restart_max", 3},      {"restart_times", 0}};
}

TEST(VortaTransportInfoTest, DecodesTheSeventeenMembers)
{
    const auto decoded = VORTATransportInfo::decode(transportRecord());
    ASSERT_TRUE(decoded.ok());
    const VORTATransportInfo &info = *decoded;
    EXPECT_EQ(info.transportStatus, VORTATransportStatus::commTransferring);
    EXPECT_EQ(info.transportType, VORTATransportType::upload);
    // The description draws on many members at once: the id in brackets, the type's raw letter,
    // the transferred and total sizes, the percentage and speed, and at the end restart_times over
    // restart_max, here 0/3.
    EXPECT_EQ(info.description(), QStringLiteral("<VORTATransportInfo: [17] (U) movie.mov | comm_transferring | "
                                                 "1048576/4194304 25.0 | 800(kbps) | resume 0/3 >"));
}

// The finished transfer's log line carries the percentage as a plain number, never in exponent
// form.
TEST(VortaTransportInfoTest, WritesThePercentagePositionally)
{
    // Whole numbers keep one decimal, so 100 becomes "100.0", while a fraction keeps just the
    // digits it needs: 7.421875 is 475/64, which a double holds exactly, and it appears without
    // padding or rounding.
    const std::vector<std::pair<double, QString>> cases{
        {100, QStringLiteral("100.0")}, {10, QStringLiteral("10.0")},      {0, QStringLiteral("0.0")},
        {7.421875, QStringLiteral("7.421875")}, {99.9, QStringLiteral("99.9")}, {0.5, QStringLiteral("0.5")},
        {1e10, QStringLiteral("1e+10")},
    };
    for (const auto &[percent, text] : cases) {
        QJsonObject record = transportRecord();
        record.insert(QStringLiteral("percent"), percent);
        const auto decoded = VORTATransportInfo::decode(record);
        ASSERT_TRUE(decoded.ok());
        // The sizes before and the bar after pin the number on both sides. Without them "0.0"
        // would also be found inside "100.0", and a wrong text could pass.
        EXPECT_TRUE(decoded->description().contains(QStringLiteral("1048576/4194304 ") + text + QStringLiteral(" |")))
            << decoded->description().toStdString();
    }
}

TEST(VortaTransportInfoTest, RefusesIncompleteOrUnknownRecords)
{
    struct Case
    {
        const char *key;
        QJsonValue value; // undefined: the member is left out
        // A code of -1 marks the cases whose error arrives wrapped; for the others it is the
        // decoding error's own code.
        int code;
        const char *debugDescription;
    };
    // One case for each way to fail: a member missing, a member of the wrong type, and two texts
    // of the right type whose value is not known. The type letter is matched exactly, so a
    // lower-case "d" is refused.
    const std::vector<Case> cases{
        {"restart_times", QJsonValue(QJsonValue::Undefined), VORTADecodingError::keyNotFound, nullptr},
        {"size", QJsonValue(QStringLiteral("4")), VORTADecodingError::typeMismatch, nullptr},
        {"status", QJsonValue(QStringLiteral("completed")), -1, "Unknown status: completed"},
        {"commType", QJsonValue(QStringLiteral("d")), -1, "Unknown commType: d"},
    };
    for (const Case &c : cases) {
        QJsonObject record = transportRecord();
        if (c.value.isUndefined())
            record.remove(QLatin1String(c.key));
        else
            record.insert(QLatin1String(c.key), c.value);
        const auto decoded = VORTATransportInfo::decode(record);
        ASSERT_FALSE(decoded.ok()) << c.key;
        Error error = decoded.error();
        // Structural faults come straight from the decoder, with its domain and code, and are done
        // with here. The unknown values go on to the unwrapping below.
        if (c.code >= 0) {
            EXPECT_EQ(error.domain(), VORTADecodingError::Domain) << c.key;
            EXPECT_EQ(error.code(), c.code) << c.key;
            continue;
        }
        // An unknown value is itself a responseParse of the data-corrupted error.
        const auto wrapped = VORTAClientAPIError::from(error);
        // The general error is turned back into the client's typed one, which yields nothing if
        // the error is of another origin. The inner error and its text can be reached only after
        // that.
        ASSERT_TRUE(wrapped) << c.key;
        EXPECT_EQ(wrapped->kind(), VORTAClientAPIError::Kind::responseParse);
        EXPECT_EQ(wrapped->error().code(), VORTADecodingError::dataCorrupted);
        EXPECT_EQ(VORTADecodingError::debugDescription(wrapped->error()), QLatin1String(c.debugDescription));
    }
}

TEST(VortaTransportInfoTest, StatusFamiliesFollowTheRawValues)
{
    int completed = 0, cancelled = 0, errors = 0;
    // The loop turns each index into a status, so it relies on the enum's values running from 0 to
    // count - 1 without gaps.
    for (int index = 0; index < VORTATransportStatuses::count; ++index) {
        const auto status = VORTATransportStatus(index);
        // Going to the raw text and back must give the same status. That also rules out two
        // statuses sharing one text, since the text could lead back to only one of them.
        EXPECT_EQ(VORTATransportStatuses::fromRawValue(VORTATransportStatuses::rawValue(status)), status);
        // Each test adds 0 or 1, so the sums are the sizes of the families. A status added to one
        // of them has to be reflected in the totals below.
        completed += VORTATransportStatuses::isCompleted(status);
        cancelled += VORTATransportStatuses::isCancelled(status);
        errors += VORTATransportStatuses::isError(status);
    }
    EXPECT_EQ(completed, 4);
    EXPECT_EQ(cancelled, 2);
    EXPECT_EQ(errors, 19);
    // The names are close but the meaning differs: commComplete does not count as completed, while
    // an ending without differences does.
    EXPECT_FALSE(VORTATransportStatuses::isCompleted(VORTATransportStatus::commComplete));
    EXPECT_TRUE(VORTATransportStatuses::isCompleted(VORTATransportStatus::completeNoDiff));
    EXPECT_FALSE(VORTATransportStatuses::fromRawValue(QStringLiteral("completed")).has_value());
}

TEST(VortaErrorTest, ErrorBodiesReadAsTheyShould)
{
    const auto body = VORTAErrorResponse::decode(R"({"api_code": 3, "err_code": 12, "err_reason": "busy"})");
    ASSERT_TRUE(body);
    // The order is the description's own, code then reason then api_code, and does not follow the
    // order of the members in the body.
    EXPECT_EQ(body->description(), QStringLiteral("{ code: 12 reason: busy api_code: 3 }"));
    // The reason is required. A body without it gives no response at all rather than one with an
    // empty text.
    EXPECT_FALSE(VORTAErrorResponse::decode(R"({"api_code": 3, "err_code": 12})"));
}

} // namespace
} // namespace ferrow::test

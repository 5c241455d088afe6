#include "volumes/PacScript.h"

#include "core/Dispatch.h"
#include "core/Log.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QJSEngine>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>

#include <condition_variable>
#include <mutex>

namespace ferrow {

namespace {

// The functions a PAC script may call, besides the two that need the host (dnsResolve and
// myIpAddress, given by PacHost below).
const char *const PacHelpers = R"JS(
function isPlainHostName(host) { return String(host).indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
    host = String(host).toLowerCase(); domain = String(domain).toLowerCase();
    return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
}
function localHostOrDomainIs(host, hostdom) {
    host = String(host).toLowerCase(); hostdom = String(hostdom).toLowerCase();
    return host === hostdom || (host.indexOf('.') < 0 && hostdom.split('.')[0] === host);
}
function dnsResolve(host) { var a = __ferrowPacHost.resolve(String(host)); return a === '' ? null : a; }
function isResolvable(host) { return dnsResolve(host) !== null; }
function myIpAddress() { return __ferrowPacHost.myIpAddress(); }
function dnsDomainLevels(host) { var m = String(host).match(/\./g); return m ? m.length : 0; }
function __ferrowIsIPv4(s) {
    if (!/^\d{1,3}(\.\d{1,3}){3}$/.test(String(s))) return false;
    return String(s).split('.').every(function (p) { return Number(p) <= 255; });
}
function convert_addr(ip) {
    var p = String(ip).split('.');
    return (((Number(p[0]) * 256 + Number(p[1])) * 256 + Number(p[2])) * 256 + Number(p[3])) >>> 0;
}
function isInNet(host, pattern, mask) {
    var ip = __ferrowIsIPv4(host) ? String(host) : dnsResolve(host);
    if (ip === null || !__ferrowIsIPv4(ip) || !__ferrowIsIPv4(pattern) || !__ferrowIsIPv4(mask)) return false;
    var m = convert_addr(mask);
    return ((convert_addr(ip) & m) >>> 0) === ((convert_addr(pattern) & m) >>> 0);
}
function shExpMatch(str, shexp) {
    var re = String(shexp).replace(/[.+^${}()|[\]\\\/]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
    return new RegExp('^' + re + '$').test(String(str));
}
function __ferrowArgs(args) {
    var list = Array.prototype.slice.call(args), gmt = false;
    if (list.length > 0 && String(list[list.length - 1]).toUpperCase() === 'GMT') { gmt = true; list.pop(); }
    return { list: list, now: new Date(), gmt: gmt };
}
function __ferrowInRange(value, low, high) {
    return low <= high ? (value >= low && value <= high) : (value >= low || value <= high);
}
var __ferrowDays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __ferrowMonths = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function weekdayRange() {
    var a = __ferrowArgs(arguments);
    var today = a.gmt ? a.now.getUTCDay() : a.now.getDay();
    var first = __ferrowDays.indexOf(String(a.list[0]).toUpperCase());
    var last = a.list.length > 1 ? __ferrowDays.indexOf(String(a.list[1]).toUpperCase()) : first;
    if (first < 0 || last < 0) return false;
    return __ferrowInRange(today, first, last);
}
function timeRange() {
    var a = __ferrowArgs(arguments), l = a.list.map(Number), n = a.now;
    var now = a.gmt ? n.getUTCHours() * 3600 + n.getUTCMinutes() * 60 + n.getUTCSeconds()
                    : n.getHours() * 3600 + n.getMinutes() * 60 + n.getSeconds();
    var from, to;
    if (l.length === 1) { from = l[0] * 3600; to = from + 3599; }
    else if (l.length === 2) { from = l[0] * 3600; to = l[1] * 3600 - 1; if (l[1] <= l[0]) to = l[1] * 3600 + 3599; }
    else if (l.length === 4) { from = l[0] * 3600 + l[1] * 60; to = l[2] * 3600 + l[3] * 60; }
    else if (l.length === 6) { from = l[0] * 3600 + l[1] * 60 + l[2]; to = l[3] * 3600 + l[4] * 60 + l[5]; }
    else return false;
    return __ferrowInRange(now, from, to);
}
function dateRange() {
    var a = __ferrowArgs(arguments), n = a.now;
    var today = { d: a.gmt ? n.getUTCDate() : n.getDate(), m: a.gmt ? n.getUTCMonth() : n.getMonth(),
                  y: a.gmt ? n.getUTCFullYear() : n.getFullYear() };
    var parts = a.list.map(function (v) {
        var month = __ferrowMonths.indexOf(String(v).toUpperCase());
        if (month >= 0) return { kind: 'm', value: month };
        var number = Number(v);
        return { kind: number > 31 ? 'y' : 'd', value: number };
    });
    if (parts.length === 0 || parts.length % 2 === 1 && parts.length !== 1) return false;
    if (parts.length === 1) return today[parts[0].kind] === parts[0].value;
    var half = parts.length / 2, kinds = parts.slice(0, half).map(function (p) { return p.kind; });
    function key(values, date) {
        var k = 0;
        ['y', 'm', 'd'].forEach(function (kind) {
            var i = kinds.indexOf(kind);
            if (i >= 0) k = k * 10000 + (values ? values[i].value : date[kind]);
        });
        return k;
    }
    var low = key(parts.slice(0, half)), high = key(parts.slice(half)), now = key(null, today);
    return kinds.indexOf('y') >= 0 ? (now >= low && now <= high) : __ferrowInRange(now, low, high);
}
function alert(message) {}
)JS";

// Name lookups for the script; runs on the evaluation thread.
class PacHost : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE QString resolve(const QString &host) const
    {
        const QHostAddress literal(host);
        if (!literal.isNull())
            return literal.protocol() == QAbstractSocket::IPv4Protocol ? literal.toString() : QString();
        const QHostInfo info = QHostInfo::fromName(host);
        for (const QHostAddress &address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                return address.toString();
        }
        return QString();
    }

    Q_INVOKABLE QString myIpAddress() const
    {
        for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                return address.toString();
        }
        return QStringLiteral("127.0.0.1");
    }
};

// What the caller and the worker share; the worker may outlive the caller's wait.
struct Work
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool abandoned = false;
    QJSEngine *engine = nullptr; // while the script runs, for interruption
    PacScript::Result result;
};

QString decodeScript(const QByteArray &bytes)
{
    // A byte-order mark decides; otherwise UTF-8 when the bytes are UTF-8, else Latin-1.
    if (auto encoding = QStringConverter::encodingForData(bytes)) {
        QStringDecoder decoder(*encoding);
        return decoder.decode(bytes);
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

bool loadScript(const QUrl &url, const PacScript::Limits &limits, QByteArray *bytes, QString *error)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("file")) {
        *error = QStringLiteral("unsupported PAC location %1").arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
        return false;
    }
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setTransferTimeout(int(limits.loadTimeout.count()));
    QNetworkReply *reply = network.get(request);
    QEventLoop loop;
    QByteArray received;
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        received += reply->readAll();
        if (received.size() > limits.maxBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline.start(limits.loadTimeout);
    if (!reply->isFinished())
        loop.exec();
    received += reply->readAll();
    const bool failed = reply->error() != QNetworkReply::NoError;
    if (tooLarge || received.size() > limits.maxBytes)
        *error = QStringLiteral("the PAC script is larger than %1 bytes").arg(limits.maxBytes);
    else if (failed)
        *error = deadline.isActive() ? reply->errorString() : QStringLiteral("the PAC script did not arrive in time");
    delete reply;
    if (!error->isEmpty())
        return false;
    *bytes = received;
    return true;
}

PacScript::Result runScript(const QString &script, const QUrl &url, const std::shared_ptr<Work> &work)
{
    PacScript::Result result;
    QJSEngine engine;
    {
        std::lock_guard lock(work->mutex);
        if (work->abandoned) {
            result.error = QStringLiteral("abandoned");
            return result;
        }
        work->engine = &engine;
    }
    engine.globalObject().setProperty(QStringLiteral("__ferrowPacHost"), engine.newQObject(new PacHost));
    QJSValue value = engine.evaluate(QString::fromUtf8(PacHelpers));
    if (!value.isError())
        value = engine.evaluate(script, QStringLiteral("proxy.pac"));
    if (!value.isError()) {
        const QJSValue function = engine.globalObject().property(QStringLiteral("FindProxyForURL"));
        value = function.isCallable() ? function.call({url.toString(QUrl::FullyEncoded), url.host()})
                                      : engine.evaluate(QStringLiteral("throw new Error('FindProxyForURL is not a function')"));
    }
    {
        std::lock_guard lock(work->mutex);
        work->engine = nullptr;
    }
    if (engine.isInterrupted())
        result.error = QStringLiteral("the PAC script ran too long");
    else if (value.isError())
        result.error = value.toString();
    else if (!value.isString())
        result.error = QStringLiteral("FindProxyForURL gave no text");
    else
        result.answer = value.toString();
    return result;
}

PacScript::Result runOnWorker(std::function<PacScript::Result(const std::shared_ptr<Work> &)> job,
                              std::chrono::milliseconds wait)
{
    auto work = std::make_shared<Work>();
    dispatchBackground([work, job = std::move(job)] {
        PacScript::Result result = job(work);
        std::lock_guard lock(work->mutex);
        work->result = std::move(result);
        work->done = true;
        work->changed.notify_all();
    });

    std::unique_lock lock(work->mutex);
    if (!work->changed.wait_for(lock, wait, [&work] { return work->done; })) {
        work->abandoned = true;
        if (work->engine)
            work->engine->setInterrupted(true);
        PacScript::Result late;
        late.error = QStringLiteral("the PAC script did not answer in time");
        return late;
    }
    return work->result;
}

} // namespace

PacScript::Result PacScript::findProxyForURL(const QUrl &scriptURL, const QUrl &url)
{
    return findProxyForURL(scriptURL, url, Limits{});
}

PacScript::Result PacScript::findProxyForURL(const QUrl &scriptURL, const QUrl &url, const Limits &limits)
{
    // A little more than the two bounds together: the worker reports a time-out itself.
    const auto wait = limits.loadTimeout + limits.evaluationLimit + std::chrono::milliseconds(500);
    return runOnWorker(
        [scriptURL, url, limits](const std::shared_ptr<Work> &) {
            Result loaded;
            QByteArray bytes;
            if (!loadScript(scriptURL, limits, &bytes, &loaded.error))
                return loaded;
            // The evaluation has a limit of its own, counted from here.
            return evaluate(decodeScript(bytes), url, limits.evaluationLimit);
        },
        wait);
}

PacScript::Result PacScript::evaluate(const QString &script, const QUrl &url, std::chrono::milliseconds limit)
{
    return runOnWorker([script, url](const std::shared_ptr<Work> &work) { return runScript(script, url, work); }, limit);
}

QList<PacScript::Entry> PacScript::parseAnswer(const QString &answer)
{
    QList<Entry> entries;
    for (const QString &part : answer.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList words = part.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        Entry entry;
        entry.type = words[0].toUpper();
        if (words.size() > 1) {
            const QString address = words[1];
            const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
            entry.host = colon > 0 ? address.left(colon) : address;
            entry.port = colon > 0 ? address.mid(colon + 1).toInt() : 0;
        }
        entries.append(entry);
    }
    return entries;
}

} // namespace ferrow

#include "PacScript.moc"

// ostrevan: the streaming server started by Quillon's main window. It reads objects.data and
// serves every active view of every active fisheye stream of every active gateway.

#include "app/applogging.h"
#include "app/apppaths.h"
#include "platform/ostrevan/ostrevanserver.h"
#include "platform/ostrevan/serverlogging.h"
#include "platform/ostrevan/statuspipe.h"
#include "platform/ostrevan/userfile.h"
#include "platform/ostrevan/viewpublisher.h"
#include "platform/zmq/zmqelements.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTextStream>

#include <gst/gst.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int signal)
{
    const int savedErrno = errno;
    const char byte = char(signal);
    ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

// SIGTERM and SIGINT end the event loop, so that everything is shut down in order. SIGHUP (what
// "systemctl reload" sends) re-reads the database at once, without waiting for the file watcher.
void installSignalHandlers(QCoreApplication *app, OstrevanServer *server)
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "ostrevan: cannot set up signal handling: %s\n", std::strerror(errno));
        return;
    }
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [app, server] {
        bool stop = false;
        bool reload = false;
        char byte;
        while (::read(g_signalPipe[0], &byte, 1) > 0) {
            if (byte == SIGHUP)
                reload = true;
            else
                stop = true;
        }
        if (stop) {
            qCInfo(lcServer, "Stopping");
            app->quit();
        } else if (reload) {
            qCInfo(lcServer, "SIGHUP: re-reading the database and the users");
            server->reloadUsers();
            server->reload();
        }
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool positiveOption(const QCommandLineParser &parser, const QCommandLineOption &option, int min, int max, int *value)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const int v = parser.value(option).toInt(&ok);
    if (!ok || v < min || v > max) {
        std::fprintf(stderr, "ostrevan: --%s must be a number from %d to %d\n",
                     qUtf8Printable(option.names().constFirst()), min, max);
        return false;
    }
    *value = v;
    return true;
}

// --hash-password: the password from standard input (without echo on a terminal), the line on
// standard output.
int printUserLine(const QString &user)
{
    termios saved = {};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fprintf(stderr, "Password for %s: ", qUtf8Printable(user));
    }
    QTextStream in(stdin);
    const QString password = in.readLine();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    if (password.isEmpty()) {
        std::fprintf(stderr, "ostrevan: no password on standard input\n");
        return 2;
    }
    QString error;
    const QString line = UserFile::line(user, password, &error);
    if (line.isEmpty()) {
        std::fprintf(stderr, "ostrevan: %s\n", qUtf8Printable(error));
        return 2;
    }
    std::printf("%s\n", qUtf8Printable(line));
    return 0;
}

// Under systemd, standard error goes to the journal, which names it in JOURNAL_STREAM as
// "DEVICE:INODE". Only then each line starts with its level as sd-daemon(3) "<N>" prefixes: a variable
// inherited by a process whose output goes elsewhere is not enough.
bool stderrIsTheJournal()
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    struct stat st = {};
    if (stream.isEmpty() || ::fstat(STDERR_FILENO, &st) != 0)
        return false;
    return stream == QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
}

// Without a display (a service, a server room), GStreamer's GL would try X11 and Wayland, and
// libwayland prints an error for the missing XDG_RUNTIME_DIR: its EGL device display needs none.
void useEglDeviceWithoutADisplay()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsSet("GST_GL_WINDOW"))
        qputenv("GST_GL_WINDOW", "egl-device");
}

// --status-fd: the descriptor taken over; the status endpoint on a free port unless one was asked for.
bool openStatusPipe(const QString &value, ServerOptions *options)
{
    bool ok = false;
    const int fd = value.toInt(&ok);
    QString error;
    if (!ok || !StatusPipe::open(fd, &error)) {
        std::fprintf(stderr, "ostrevan: %s\n",
                     ok ? qUtf8Printable(error) : "--status-fd must be the number of an open file descriptor");
        return false;
    }
    if (options->statusPort < 0)
        options->statusPort = 0;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    AppLogging::printTextOnly();
    if (stderrIsTheJournal()) {
        qSetMessagePattern(QStringLiteral("%{if-debug}<7>%{endif}%{if-info}<6>%{endif}%{if-warning}<4>%{endif}"
                                          "%{if-critical}<3>%{endif}%{if-fatal}<2>%{endif}%{message}"));
    }
    useEglDeviceWithoutADisplay();
    gst_init(&argc, &argv);
    // zmqsrc is built in, for the "zmq:tcp://host:port" sources.
    if (!quillon_zmq_register_static())
        std::fprintf(stderr, "ostrevan: the ZeroMQ elements could not be registered\n");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrevan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Streaming server for the views stored in objects.data: every active view of every active "
                       "fisheye stream of every active gateway, dewarped and served as H.264 over RTSP at "
                       "rtsp://HOST:PORT/STREAM-SERIAL/VIEW-NAME.\n"
                       "The file is re-read when it changes and at once on SIGHUP; SIGTERM or SIGINT end the "
                       "server."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("database"),
                                 QStringLiteral("The objects.data file (default: %1).")
                                     .arg(AppPaths::isInstalled()
                                              ? QStringLiteral("$XDG_DATA_HOME/quillon/objects.data")
                                              : QStringLiteral("objects.data beside this program")),
                                 QStringLiteral("[database]"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("RTSP port (default 8554; 0 picks a free one and logs it)."),
                                  QStringLiteral("port"));
    const QCommandLineOption address(QStringLiteral("address"),
                                     QStringLiteral("Address to listen on (default 0.0.0.0: all)."),
                                     QStringLiteral("address"));
    const QCommandLineOption width(QStringLiteral("width"), QStringLiteral("Width of every view (default 1280)."),
                                   QStringLiteral("pixels"));
    const QCommandLineOption height(QStringLiteral("height"), QStringLiteral("Height of every view (default 720)."),
                                    QStringLiteral("pixels"));
    const QCommandLineOption fps(QStringLiteral("fps"), QStringLiteral("Frame rate of every view (default 15)."),
                                 QStringLiteral("fps"));
    const QCommandLineOption bitrate(QStringLiteral("bitrate"),
                                     QStringLiteral("H.264 bit rate of every view in kbit/s (default 2000)."),
                                     QStringLiteral("kbps"));
    const QCommandLineOption dewarp(
        QStringLiteral("dewarp"),
        QStringLiteral("auto (of gl and cpu, the one that dewarps a test frame with less CPU "
                       "time, measured at start), gl or cpu."),
        QStringLiteral("mode"), QStringLiteral("auto"));
    const QCommandLineOption stats(
        QStringLiteral("stats"),
        QStringLiteral("Log frame counts of every stream and view every N seconds (default 0: never)."),
        QStringLiteral("seconds"));
    const QCommandLineOption sessionTimeout(
        QStringLiteral("session-timeout"),
        QStringLiteral("End a client's session after N seconds without a request or report from it (default 60)."),
        QStringLiteral("seconds"));
    const QCommandLineOption users(
        QStringLiteral("users"),
        QStringLiteral("Clients sign in (RTSP Digest) as one of the users of FILE: lines USER:%1:HA1[:GRANTS] as "
                       "--hash-password writes them, GRANTS limiting a user to the streams or views listed "
                       "(STREAM or STREAM/VIEW, comma-separated). The file may allow at most mode 0640. Re-read on "
                       "SIGHUP. Without it, anyone who reaches the port can watch.")
            .arg(QLatin1String(UserFile::kRealm)),
        QStringLiteral("file"));
    const QCommandLineOption hashPassword(
        QStringLiteral("hash-password"),
        QStringLiteral("Read a password from standard input and print the users-file line for USER, then exit."),
        QStringLiteral("user"));
    const QCommandLineOption tlsCert(QStringLiteral("tls-cert"),
                                     QStringLiteral("Serve RTSPS only (TLS), with this PEM certificate (chain)."),
                                     QStringLiteral("file"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                                    QStringLiteral("The PEM private key of --tls-cert (default: in that file)."),
                                    QStringLiteral("file"));
    const QCommandLineOption statusPort(
        QStringLiteral("status-port"),
        QStringLiteral("Answer HTTP GET /status (JSON) and /metrics (Prometheus) on this port (default: off; 0 picks "
                       "a free one and logs it)."),
        QStringLiteral("port"));
    const QCommandLineOption statusAddress(
        QStringLiteral("status-address"),
        QStringLiteral("Address for --status-port (default 127.0.0.1: this machine only)."), QStringLiteral("address"));
    const QCommandLineOption statusFd(
        QStringLiteral("status-fd"),
        QStringLiteral("Write machine-readable JSON lines to this inherited file descriptor: the status port (implies "
                       "--status-port 0 unless given) and the RTSP port once listening, or why the server could not "
                       "start."),
        QStringLiteral("fd"));
    const QCommandLineOption gateways(
        QStringLiteral("gateways"),
        QStringLiteral("Serve only the streams of these gateways (serials, comma-separated)."),
        QStringLiteral("serials"));
    const QCommandLineOption share(
        QStringLiteral("share"),
        QStringLiteral("Serve only share I of N of the streams, by a stable hash of the stream serial: N servers "
                       "with 1/N .. N/N serve every stream once."),
        QStringLiteral("i/n"));
    const QCommandLineOption publish(
        QStringLiteral("publish"),
        QStringLiteral("Also push every view, by RTSP RECORD, to another RTSP server (a media server that hands it "
                       "on to many clients) at URL/STREAM-SERIAL/VIEW-NAME, such as rtsp://user:password@media:8554/"
                       "site; a view whose push fails is tried again after 1, 2, 4 ... 30 s."),
        QStringLiteral("url"));
    parser.addOptions({gateways, share, publish, port, address, width, height, fps, bitrate, dewarp, stats,
                       sessionTimeout, users, hashPassword, tlsCert, tlsKey, statusPort, statusAddress, statusFd});
    parser.process(app);
    if (parser.isSet(hashPassword))
        return printUserLine(parser.value(hashPassword));

    ServerOptions options;
    if (!positiveOption(parser, port, 0, 65535, &options.port) ||
        !positiveOption(parser, width, 16, 7680, &options.output.width) ||
        !positiveOption(parser, height, 16, 4320, &options.output.height) ||
        !positiveOption(parser, fps, 1, 120, &options.output.fps) ||
        !positiveOption(parser, bitrate, 50, 100000, &options.output.bitrateKbps) ||
        !positiveOption(parser, stats, 0, 3600, &options.statsSeconds) ||
        !positiveOption(parser, sessionTimeout, 2, 3600, &options.sessionTimeoutSeconds) ||
        !positiveOption(parser, statusPort, 0, 65535, &options.statusPort))
        return 2;
    if (parser.isSet(statusFd) && !openStatusPipe(parser.value(statusFd), &options))
        return 2;
    // I420 needs even sizes.
    options.output.width &= ~1;
    options.output.height &= ~1;
    if (parser.isSet(address))
        options.address = parser.value(address);
    if (parser.isSet(gateways)) {
        for (const QString &serial : parser.value(gateways).split(QLatin1Char(','))) {
            if (!serial.trimmed().isEmpty())
                options.share.gateways.append(serial.trimmed());
        }
        if (options.share.gateways.isEmpty()) {
            std::fprintf(stderr, "ostrevan: --gateways needs at least one gateway serial\n");
            return 2;
        }
    }
    if (parser.isSet(share) && !options.share.parse(parser.value(share))) {
        std::fprintf(stderr, "ostrevan: --share must be I/N with 1 <= I <= N <= 1000, such as 2/3\n");
        return 2;
    }
    if (parser.isSet(publish)) {
        QString why;
        if (!ViewPublisher::validBase(parser.value(publish), &why)) {
            std::fprintf(stderr, "ostrevan: %s\n", qUtf8Printable(why));
            return 2;
        }
        options.publishBase = parser.value(publish);
    }
    if (parser.isSet(statusAddress))
        options.statusAddress = parser.value(statusAddress);
    if (parser.isSet(users))
        options.usersPath = QDir::current().absoluteFilePath(parser.value(users));
    if (parser.isSet(tlsKey) && !parser.isSet(tlsCert)) {
        std::fprintf(stderr, "ostrevan: --tls-key needs --tls-cert\n");
        return 2;
    }
    if (parser.isSet(tlsCert)) {
        options.tlsCertificate = QDir::current().absoluteFilePath(parser.value(tlsCert));
        options.tlsKey =
            parser.isSet(tlsKey) ? QDir::current().absoluteFilePath(parser.value(tlsKey)) : options.tlsCertificate;
    }
    const QString mode = parser.value(dewarp);
    if (mode == QLatin1String("cpu")) {
        options.dewarp = ServerOptions::Dewarp::Cpu;
    } else if (mode == QLatin1String("gl")) {
        options.dewarp = ServerOptions::Dewarp::Gl;
    } else if (mode != QLatin1String("auto")) {
        std::fprintf(stderr, "ostrevan: --dewarp must be auto, gl or cpu\n");
        return 2;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        std::fprintf(stderr, "ostrevan: one database file at most, got %d arguments\n", int(positional.size()));
        return 2;
    }
    // The file that Quillon writes when it runs from the same place.
    options.databasePath =
        positional.isEmpty() ? AppPaths::databasePath() : QDir::current().absoluteFilePath(positional.first());

    OstrevanServer server(options);
    // Before start(): a signal that comes while the first views are set up is not lost.
    installSignalHandlers(&app, &server);
    QString error;
    if (!server.start(&error)) {
        qCCritical(lcServer, "ostrevan: %s", qUtf8Printable(error));
        StatusPipe::fatal(error);
        return 1;
    }
    StatusPipe::announce(server.statusPort(), server.port());
    const int status = app.exec();
    return status;
}

// The streaming server end to end over RTSP on 127.0.0.1: which views are served, that their
// pictures are the defish shader's, that libavcodec clients decode them as cleanly as GStreamer's,
// and how they survive file changes and source restarts.

#include "app/utils.h"
#include "defish/defishfilter.h"
#include "ffmpegclient.h"
#include "ffprobepackets.h"
#include "objectsfilewriter.h"
#include "platform/ostrevan/ostrevanserver.h"
#include "platform/zmq/zmqelements.h"
#include "rtspclient.h"
#include "serverrun.h"
#include "support/lensreference.h"

#include <QCryptographicHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <gst/app/gstappsink.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kOutWidth = 320;
constexpr int kOutHeight = 180;
// The lens circle lies inside the 640x480 frame: where it touched the frame's edge, the boundary of
// the missing colour would run along a pixel row, and the GPU's and the CPU's last bit of sin/atan
// would decide whole rows differently.
constexpr int kLensRadius = 220;

// A smooth, structured fisheye picture: the lens circle fills the height of a 640x480 frame.
QImage fisheyePicture()
{
    QImage image(640, 480, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int r = int(128 + 100 * std::sin(x / 23.0));
            const int g = int(128 + 100 * std::sin(y / 17.0));
            const int b = int(128 + 100 * std::sin((x + y) / 31.0));
            image.setPixel(x, y, qRgb(r, g, b));
        }
    }
    return image;
}

double meanLuma(const QImage &image)
{
    if (image.isNull())
        return -1.0;
    double sum = 0.0;
    int n = 0;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
        for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x) {
            sum += qGray(image.pixel(x, y));
            ++n;
        }
    }
    return sum / n;
}

// The reference: the picture through glshader with the defish shader, as the defish window draws it,
// then through 4:2:0 like everything H.264 carries (so that chroma at red edges compares fairly).
QImage renderWithShader(const QString &png, const ViewFileRow &view)
{
    GstElement *pipeline = gst_parse_launch(
        "filesrc name=file ! pngdec ! videoconvert ! video/x-raw,format=I420 ! glupload ! glcolorconvert ! "
        "glshader name=shader ! video/x-raw(memory:GLMemory),format=RGBA,width=320,height=180 ! gldownload ! "
        "videoconvert ! video/x-raw,format=I420 ! videoconvert ! video/x-raw,format=RGB ! appsink name=sink sync=false",
        nullptr);
    if (!pipeline)
        return {};
    GstElement *file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
    g_object_set(file, "location", png.toUtf8().constData(), nullptr);
    gst_object_unref(file);
    GstElement *shader = gst_bin_get_by_name(GST_BIN(pipeline), "shader");
    const Utils utils;
    g_object_set(shader, "vertex", utils.defishVertexShader().toUtf8().constData(), "fragment",
                 utils.defishShader().toUtf8().constData(), nullptr);
    GstStructure *uniforms =
        DefishFilter::uniforms(FisheyeLens{640.0f, 480.0f, 320.0f, 240.0f, float(kLensRadius), 180.0f},
                               FisheyeView{float(view.roll), float(view.tilt), float(view.pan), float(view.zoom),
                                           float(kOutWidth) / float(kOutHeight)});
    g_object_set(shader, "uniforms", uniforms, nullptr);
    gst_structure_free(uniforms);
    gst_object_unref(shader);

    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    QImage result;
    if (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND)) {
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            result = QImage(map.data, kOutWidth, kOutHeight, (kOutWidth * 3 + 3) & ~3, QImage::Format_RGB888).copy();
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return result;
}

// A ZeroMQ publisher of an H.264 test picture in MPEG-TS, as a gateway publishes a camera.
class ZmqPublisher
{
public:
    ZmqPublisher(const QString &endpoint, const char *pattern)
    {
        const QString launch = QStringLiteral("videotestsrc is-live=true pattern=%1 ! "
                                              "video/x-raw,width=320,height=240,framerate=15/1 ! "
                                              "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! "
                                              "mpegtsmux ! zmqsink name=sink")
                                   .arg(QLatin1String(pattern));
        m_pipeline = gst_parse_launch(launch.toUtf8().constData(), nullptr);
        GstElement *sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "sink");
        g_object_set(sink, "endpoint", endpoint.toUtf8().constData(), nullptr);
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
        gst_element_get_state(m_pipeline, nullptr, nullptr, 5 * GST_SECOND);
        gchar *bound = nullptr;
        g_object_get(sink, "bound-endpoint", &bound, nullptr);
        m_bound = QString::fromUtf8(bound ? bound : "");
        g_free(bound);
        gst_object_unref(sink);
    }
    ~ZmqPublisher()
    {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    QString boundEndpoint() const { return m_bound; }

private:
    GstElement *m_pipeline = nullptr;
    QString m_bound;
};

QString url(int port, const QString &serial, const QString &view)
{
    return QStringLiteral("rtsp://127.0.0.1:%1%2").arg(port).arg(OstrevanServer::mountPath(serial, view));
}

// One request on an open connection: the reply's status line and headers (empty when none came).
QByteArray rtspRequest(QTcpSocket *socket, const QString &request, int ms = 10000)
{
    socket->write(request.toUtf8());
    QByteArray reply;
    QDeadlineTimer deadline(ms);
    while (!reply.contains("\r\n\r\n") && !deadline.hasExpired() &&
           socket->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
        reply += socket->readAll();
    return reply;
}

// The resident size of a process in KiB (VmRSS), -1 when it cannot be read.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A users-file line, hashed here as RFC 2617 says (HA1 = md5 of USER:REALM:PASSWORD).
QByteArray userLine(const QByteArray &user, const QByteArray &password, const QByteArray &grants = {})
{
    const QByteArray ha1 = QCryptographicHash::hash(user + ":ostrevan:" + password, QCryptographicHash::Md5).toHex();
    return user + ":ostrevan:" + ha1 + (grants.isEmpty() ? QByteArray() : ':' + grants) + '\n';
}

// Puts a users file in place at once, readable by its owner only.
bool writeUsers(const QString &path, const QByteArray &content)
{
    QFile file(path + QStringLiteral(".new"));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) &&
           std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) == 0;
}

QString withUser(const QString &address, const QString &user, const QString &password)
{
    QString result = address;
    return user.isEmpty() ? result
                          : result.insert(result.indexOf(QLatin1String("://")) + 3,
                                          user + QLatin1Char(':') + password + QLatin1Char('@'));
}

// curl's output for a request, within 5 s.
QByteArray curl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("curl"),
                  QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("5")} + arguments);
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

// "http://127.0.0.1:PORT" of a server started with --status-port 0; empty until it says.
QString statusBase(ServerRun *server)
{
    if (!server->waitFor(QStringLiteral("Status at http://127.0.0.1:")))
        return {};
    return QStringLiteral("http://127.0.0.1:%1")
        .arg(QRegularExpression(QStringLiteral("Status at http://127.0.0.1:(\\d+)/"))
                 .match(server->output())
                 .captured(1));
}

} // namespace

class TstOstrevanRtsp : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_png;
    // The server with users that the access rows share.
    std::unique_ptr<ServerRun> m_guarded;
    int m_guardedPort = 0;

    // The test picture as a live camera, one view "A" of it.
    ObjectsFileRows liveSite() const
    {
        ObjectsFileRows rows = pictureSite({{QStringLiteral("CAM-1"), QStringLiteral("A"), 0, 0, 0, 60, true}});
        rows.streams[0].url = QStringLiteral("testvideo:");
        rows.streams[0].centerX = 160;
        rows.streams[0].centerY = 120;
        rows.streams[0].radius = 120;
        return rows;
    }

    ObjectsFileRows pictureSite(const QVector<ViewFileRow> &views) const
    {
        ObjectsFileRows rows;
        rows.gateways = {{QStringLiteral("GW-1"), true}};
        StreamFileRow stream;
        stream.serialGateway = QStringLiteral("GW-1");
        stream.serial = QStringLiteral("CAM-1");
        stream.url = QStringLiteral("file:") + m_png;
        stream.centerX = 320;
        stream.centerY = 240;
        stream.radius = kLensRadius;
        stream.fov = 180;
        rows.streams = {stream};
        rows.views = views;
        return rows;
    }

private slots:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        QVERIFY(quillon_zmq_register_static());
        QVERIFY(m_dir.isValid());
        m_png = m_dir.filePath(QStringLiteral("fisheye.png"));
        QVERIFY(fisheyePicture().save(m_png));
    }

    void cleanupTestCase() { m_guarded.reset(); }

    void servesEveryActiveViewAndNoneOfTheInactive()
    {
        const QString file = m_dir.filePath(QStringLiteral("serve.data"));
        ObjectsFileRows rows =
            pictureSite({{QStringLiteral("CAM-1"), QStringLiteral("Front door"), 0, 10, 20, 60, true},
                         {QStringLiteral("CAM-1"), QStringLiteral("Café Ünïcode 2"), 0, 0, 90, 60, true},
                         {QStringLiteral("CAM-1"), QStringLiteral("Двор #1?"), 0, 30, 180, 70, true},
                         {QStringLiteral("CAM-1"), QStringLiteral("Hidden"), 0, 0, 0, 60, false},
                         {QStringLiteral("CAM-2"), QStringLiteral("Flat"), 0, 0, 0, 60, true},
                         {QStringLiteral("CAM-3"), QStringLiteral("Elsewhere"), 0, 0, 0, 60, true}});
        rows.gateways.append({QStringLiteral("GW-2"), false});
        StreamFileRow flat = rows.streams[0];
        flat.serial = QStringLiteral("CAM-2");
        flat.isFisheye = false;
        StreamFileRow elsewhere = rows.streams[0];
        elsewhere.serial = QStringLiteral("CAM-3");
        elsewhere.serialGateway = QStringLiteral("GW-2");
        rows.streams.append(flat);
        rows.streams.append(elsewhere);
        QVERIFY(ObjectsFileWriter::write(file, rows));

        ServerRun server(QStringList{file} + ServerRun::testOptions());
        const int port = server.waitForPort();
        QVERIFY2(port > 0, qPrintable(server.output()));

        for (const char *name : {"Front door", "Café Ünïcode 2", "Двор #1?"}) {
            RtspClient client(url(port, QStringLiteral("CAM-1"), QString::fromUtf8(name)));
            QVERIFY2(
                client.waitForFrames(2, 30000),
                qPrintable(QStringLiteral("%1: %2\n%3").arg(QString::fromUtf8(name), client.error(), server.output())));
            QCOMPARE(client.lastFrame().size(), QSize(kOutWidth, kOutHeight));
        }
        const QVector<QPair<QString, QString>> refused = {{QStringLiteral("CAM-1"), QStringLiteral("Hidden")},
                                                          {QStringLiteral("CAM-2"), QStringLiteral("Flat")},
                                                          {QStringLiteral("CAM-3"), QStringLiteral("Elsewhere")},
                                                          {QStringLiteral("CAM-1"), QStringLiteral("Nowhere")}};
        for (const auto &view : refused) {
            RtspClient client(url(port, view.first, view.second));
            QVERIFY2(client.waitForFailureOrEnd(20000), qPrintable(view.second));
            QCOMPARE(client.frames(), 0);
        }
        QCOMPARE(server.process().state(), QProcess::Running);
    }

    void onlySignedInUsersWatchTheViewsTheyAreGranted_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("refusal"); // empty: plays
        QTest::newRow("no credentials") << ""
                                        << ""
                                        << "A"
                                        << "401 Unauthorized";
        QTest::newRow("right password") << "alice"
                                        << "S3cret-pw"
                                        << "A"
                                        << "";
        QTest::newRow("wrong password") << "alice"
                                        << "S3cret-pX"
                                        << "A"
                                        << "401 Unauthorized";
        QTest::newRow("unknown user") << "mallory"
                                      << "S3cret-pw"
                                      << "A"
                                      << "401 Unauthorized";
        // GStreamer's server does not tell a view that exists from one that does not.
        QTest::newRow("a view not granted") << "bob"
                                            << "B0b-pw"
                                            << "A"
                                            << "404 Not Found";
        QTest::newRow("the view granted") << "bob"
                                          << "B0b-pw"
                                          << "B"
                                          << "";
        QTest::newRow("a name GStreamer cannot take as a role") << "1st-shift"
                                                                << "N1ght"
                                                                << "A"
                                                                << "";
    }

    // ffmpeg's Digest answers against the users file; the log names who watched, from where.
    void onlySignedInUsersWatchTheViewsTheyAreGranted()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, view);
        QFETCH(QString, refusal);
        if (!m_guarded) {
            const QString file = m_dir.filePath(QStringLiteral("guarded.data"));
            ObjectsFileRows rows = liveSite();
            rows.views.append({QStringLiteral("CAM-1"), QStringLiteral("B"), 0, 0, 90, 60, true});
            QVERIFY(ObjectsFileWriter::write(file, rows));
            const QString users = m_dir.filePath(QStringLiteral("guarded.users"));
            QVERIFY(writeUsers(users, userLine("alice", "S3cret-pw") + userLine("bob", "B0b-pw", "CAM-1/B") +
                                          userLine("1st-shift", "N1ght")));
            m_guarded = std::make_unique<ServerRun>(QStringList{file, QStringLiteral("--users"), users} +
                                                    ServerRun::testOptions());
            m_guardedPort = m_guarded->waitForPort();
        }
        QVERIFY2(m_guardedPort > 0, qPrintable(m_guarded->output()));
        const int from = m_guarded->outputSize();
        FfmpegClient client(withUser(url(m_guardedPort, QStringLiteral("CAM-1"), view), user, password), 2,
                            m_dir.filePath(QStringLiteral("guarded.png")));
        if (refusal.isEmpty()) {
            QVERIFY2(client.waitForSuccess(30000), qPrintable(client.log()));
            QVERIFY2(client.frames() >= 15, qPrintable(client.log()));
            const QString who = QStringLiteral("Client 127.0.0.1 (user %1) ").arg(user);
            const QString what = QStringLiteral(" watching view \"%1\" of stream CAM-1").arg(view);
            QVERIFY2(m_guarded->waitFor(who + QStringLiteral("started") + what, 5000, from),
                     qPrintable(m_guarded->output().mid(from)));
            QVERIFY2(m_guarded->waitFor(who + QStringLiteral("stopped") + what, 10000, from),
                     qPrintable(m_guarded->output().mid(from)));
        } else {
            QVERIFY(client.waitForEnd(30000));
            QCOMPARE(client.frames(), 0);
            QVERIFY2(client.log().contains(refusal), qPrintable(client.log()));
            QVERIFY(!m_guarded->output().mid(from).contains(QStringLiteral("started watching")));
        }
    }

    // SIGHUP re-reads the users: one added watches at once, one removed loses the session they are
    // watching with, not only the next one.
    void sighupReReadsTheUsersAndEndsTheSessionsOfThoseRemoved()
    {
        const QString file = m_dir.filePath(QStringLiteral("revoke.data"));
        QVERIFY(ObjectsFileWriter::write(file, liveSite()));
        const QString users = m_dir.filePath(QStringLiteral("revoke.users"));
        QVERIFY(writeUsers(users, userLine("alice", "S3cret-pw")));
        ServerRun server(QStringList{file, QStringLiteral("--users"), users} + ServerRun::testOptions());
        const int port = server.waitForPort();
        QVERIFY2(port > 0, qPrintable(server.output()));
        const QString address = url(port, QStringLiteral("CAM-1"), QStringLiteral("A"));

        FfmpegClient alice(withUser(address, QStringLiteral("alice"), QStringLiteral("S3cret-pw")), 30,
                           m_dir.filePath(QStringLiteral("alice.png")));
        QVERIFY2(server.waitFor(QStringLiteral("(user alice) started watching"), 20000), qPrintable(server.output()));
        QVERIFY(writeUsers(users, userLine("carol", "C4rol-pw")));
        QElapsedTimer revoked;
        revoked.start();
        QCOMPARE(::kill(pid_t(server.process().processId()), SIGHUP), 0);
        QVERIFY2(alice.waitForEnd(10000),
                 qPrintable(QStringLiteral("the removed user goes on watching\n") + server.output() + alice.log()));
        qInfo("The removed user's player ended %lld ms after SIGHUP", static_cast<long long>(revoked.elapsed()));
        QVERIFY2(server.waitFor(QStringLiteral("User alice may no longer watch view \"A\" of stream CAM-1"), 5000),
                 qPrintable(server.output()));
        QVERIFY2(server.waitFor(QStringLiteral("Client 127.0.0.1 (user alice) stopped watching view \"A\""), 5000),
                 qPrintable(server.output()));

        FfmpegClient carol(withUser(address, QStringLiteral("carol"), QStringLiteral("C4rol-pw")), 2,
                           m_dir.filePath(QStringLiteral("carol.png")));
        QVERIFY2(carol.waitForSuccess(30000), qPrintable(carol.log()));
        FfmpegClient again(withUser(address, QStringLiteral("alice"), QStringLiteral("S3cret-pw")), 2,
                           m_dir.filePath(QStringLiteral("alice.png")));
        QVERIFY(again.waitForEnd(30000));
        QCOMPARE(again.frames(), 0);

        // A file that others could read is refused on SIGHUP too; the users stay as they were.
        QVERIFY(QFile::setPermissions(users, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        const int from = server.outputSize();
        QCOMPARE(::kill(pid_t(server.process().processId()), SIGHUP), 0);
        QVERIFY2(server.waitFor(QStringLiteral("Keeping the current users"), 5000, from), qPrintable(server.output()));
        FfmpegClient stays(withUser(address, QStringLiteral("carol"), QStringLiteral("C4rol-pw")), 1,
                           m_dir.filePath(QStringLiteral("carol.png")));
        QVERIFY2(stays.waitForSuccess(30000), qPrintable(stays.log()));
    }

    // With a certificate the views are served over TLS only: ffmpeg signs in and plays over rtsps://,
    // a plain request gets nothing (never a description sent in the clear).
    void withACertificateServesRtspsOnly_data()
    {
        QTest::addColumn<QString>("user"); // empty: no users file
        QTest::newRow("signed in") << "alice";
        QTest::newRow("no users file") << "";
    }

    void withACertificateServesRtspsOnly()
    {
        QFETCH(QString, user);
        const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                       QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
        QVERIFY2(openssl.waitForFinished(30000) && openssl.exitCode() == 0, openssl.readAll().constData());
        const QString file = m_dir.filePath(QStringLiteral("tls.data"));
        QVERIFY(ObjectsFileWriter::write(file, liveSite()));
        QStringList arguments{file, QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key};
        if (!user.isEmpty()) {
            const QString users = m_dir.filePath(QStringLiteral("tls.users"));
            QVERIFY(writeUsers(users, userLine(user.toUtf8(), "S3cret-pw")));
            arguments << QStringLiteral("--users") << users;
        }
        ServerRun server(arguments + ServerRun::testOptions());
        const int port = server.waitForPort();
        QVERIFY2(port > 0, qPrintable(server.output()));
        const QString address = url(port, QStringLiteral("CAM-1"), QStringLiteral("A"));

        QTcpSocket plain;
        plain.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        QVERIFY(plain.waitForConnected(5000));
        const QByteArray reply =
            rtspRequest(&plain, QStringLiteral("DESCRIBE %1 RTSP/1.0\r\nCSeq: 1\r\n\r\n").arg(address), 3000);
        QVERIFY2(!reply.contains("v=0"), reply.constData());

        FfmpegClient client(withUser(QString(address).replace(QStringLiteral("rtsp:"), QStringLiteral("rtsps:")), user,
                                     QStringLiteral("S3cret-pw")),
                            2, m_dir.filePath(QStringLiteral("tls.png")));
        QVERIFY2(client.waitForSuccess(30000), qPrintable(client.log() + server.output()));
        QVERIFY2(client.frames() >= 15, qPrintable(client.log()));
    }

    // curl reads the status while ffmpeg watches one of two views: the JSON and the Prometheus text
    // tell which view is served, to how many clients, at what rate, and what the source decoded.
    void theStatusEndpointAnswersCurlWithEveryViewAndSource()
    {
        const QString file = m_dir.filePath(QStringLiteral("status.data"));
        ObjectsFileRows rows = liveSite();
        const QString quoted = QStringLiteral("Say \"hi\" \\ there");
        rows.views.append({QStringLiteral("CAM-1"), quoted, 0, 0, 90, 60, true});
        // A camera that does not answer, with a password in its address.
        StreamFileRow gate = rows.streams[0];
        gate.serial = QStringLiteral("CAM-2");
        gate.url = QStringLiteral("rtsp:rtsp://admin:S3cret-pw@127.0.0.1:9/gate");
        rows.streams.append(gate);
        rows.views.append({QStringLiteral("CAM-2"), QStringLiteral("Gate"), 0, 0, 0, 60, true});
        QVERIFY(ObjectsFileWriter::write(file, rows));
        ServerRun server(QStringList{file, QStringLiteral("--status-port"), QStringLiteral("0")} +
                         ServerRun::testOptions());
        const int port = server.waitForPort();
        QVERIFY2(port > 0, qPrintable(server.output()));
        const QString base = statusBase(&server);
        QVERIFY2(!base.isEmpty(), qPrintable(server.output()));

        FfmpegClient client(url(port, QStringLiteral("CAM-1"), QStringLiteral("A")), 8,
                            m_dir.filePath(QStringLiteral("status.png")));
        QVERIFY2(server.waitFor(QStringLiteral("started watching view \"A\""), 20000), qPrintable(server.output()));
        QTest::qWait(3500);
        const QByteArray json = curl({base + QStringLiteral("/status")});
        QVERIFY2(!json.contains("S3cret-pw"), json.constData());
        const QJsonObject status = QJsonDocument::fromJson(json).object();
        const QJsonArray views = status.value(QStringLiteral("views")).toArray();
        QCOMPARE(views.size(), 3);
        const QJsonObject a = views.at(0).toObject();
        const QJsonObject b = views.at(1).toObject();
        QCOMPARE(a.value(QStringLiteral("name")).toString(), QStringLiteral("A"));
        QCOMPARE(a.value(QStringLiteral("address")).toString().section(QLatin1Char('/'), 3),
                 url(port, QStringLiteral("CAM-1"), QStringLiteral("A")).section(QLatin1Char('/'), 3));
        QCOMPARE(a.value(QStringLiteral("state")).toString(), QStringLiteral("serving"));
        QCOMPARE(a.value(QStringLiteral("clients")).toInt(), 1);
        QVERIFY2(a.value(QStringLiteral("framesServed")).toDouble() >= 30, qPrintable(QJsonDocument(a).toJson()));
        qInfo("Served at %.1f fps by the status", a.value(QStringLiteral("fps")).toDouble());
        QVERIFY(qAbs(a.value(QStringLiteral("fps")).toDouble() - 15.0) <= 3.0);
        QCOMPARE(b.value(QStringLiteral("name")).toString(), quoted);
        QCOMPARE(b.value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
        QCOMPARE(b.value(QStringLiteral("clients")).toInt(), 0);
        const QJsonArray sources = status.value(QStringLiteral("sources")).toArray();
        QCOMPARE(sources.size(), 2);
        const QJsonObject source = sources.at(0).toObject();
        QCOMPARE(source.value(QStringLiteral("stream")).toString(), QStringLiteral("CAM-1"));
        QCOMPARE(source.value(QStringLiteral("state")).toString(), QStringLiteral("receiving"));
        QVERIFY(source.value(QStringLiteral("framesDecoded")).toDouble() > 30);
        QCOMPARE(source.value(QStringLiteral("reconnects")).toInt(), 0);
        const QJsonObject failing = sources.at(1).toObject();
        QCOMPARE(failing.value(QStringLiteral("address")).toString(),
                 QStringLiteral("rtsp:rtsp://admin:***@127.0.0.1:9/gate"));
        QVERIFY2(failing.value(QStringLiteral("state")).toString() != QLatin1String("receiving") &&
                     failing.value(QStringLiteral("reconnects")).toInt() >= 1 &&
                     !failing.value(QStringLiteral("lastError")).toString().isEmpty() &&
                     failing.value(QStringLiteral("framesDecoded")).toInt() == 0,
                 QJsonDocument(failing).toJson().constData());

        // Every line a comment or "name{labels} value", label values escaped.
        const QString metrics = QString::fromUtf8(curl({base + QStringLiteral("/metrics")}));
        static const QRegularExpression line(QStringLiteral(
            "^(# (HELP|TYPE) ostrevan_\\w+ .+|ostrevan_\\w+(\\{(\\w+=\"([^\"\\\\]|\\\\[\"\\\\n])*\",?)+\\})? "
            "-?[0-9.e+]+)$"));
        for (const QString &l : metrics.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            QVERIFY2(line.match(l).hasMatch(), qPrintable(l));
        QVERIFY2(metrics.contains(QStringLiteral("ostrevan_view_clients{stream=\"CAM-1\",view=\"A\"} 1\n")),
                 qPrintable(metrics));
        QVERIFY2(metrics.contains(
                     QStringLiteral("ostrevan_view_clients{stream=\"CAM-1\",view=\"Say \\\"hi\\\" \\\\ there\"} 0\n")),
                 qPrintable(metrics));
        QVERIFY(metrics.contains(QStringLiteral("ostrevan_source_receiving{stream=\"CAM-1\"} 1\n")));

        const auto code = [&](const QStringList &arguments) {
            return curl(QStringList{QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                                    QStringLiteral("%{http_code}")} +
                        arguments);
        };
        QCOMPARE(code({base + QStringLiteral("/elsewhere")}), QByteArray("404"));
        QCOMPARE(code({QStringLiteral("-X"), QStringLiteral("POST"), base + QStringLiteral("/status")}),
                 QByteArray("405"));
        QCOMPARE(code({QStringLiteral("-H"), QStringLiteral("X-Filler: ") + QString(20000, QLatin1Char('x')),
                       base + QStringLiteral("/status")}),
                 QByteArray("431"));
    }

    void viewFramesMatchTheShaderRender_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("CPU remap") << "cpu";
        QTest::newRow("GL shader") << "gl";
    }

    void viewFramesMatchTheShaderRender()
    {
        QFETCH(QString, mode);
        QString why;
        if (!OstrevanServer::glWorks(&why))
            QSKIP(qPrintable(QStringLiteral("GStreamer GL does not work here, so there is no reference: ") + why));

        const QVector<ViewFileRow> views = {
            {QStringLiteral("CAM-1"), QStringLiteral("Straight"), 0, 0, 0, 90, true},
            {QStringLiteral("CAM-1"), QStringLiteral("Turned"), 10, 30, 45, 60, true},
            {QStringLiteral("CAM-1"), QStringLiteral("Lens edge"), -20, 75, 200, 80, true}};
        const QString file = m_dir.filePath(QStringLiteral("match-") + mode + QStringLiteral(".data"));
        QVERIFY(ObjectsFileWriter::write(file, pictureSite(views)));
        QStringList arguments = QStringList{file} + ServerRun::testOptions();
        arguments[arguments.indexOf(QStringLiteral("cpu"))] = mode;
        ServerRun server(arguments);
        const int port = server.waitForPort();
        QVERIFY2(port > 0, qPrintable(server.output()));

        for (const ViewFileRow &view : views) {
            const QImage reference = renderWithShader(m_png, view);
            QVERIFY(!reference.isNull());
            RtspClient client(url(port, view.serialStream, view.name));
            QVERIFY2(client.waitForFrames(3, 30000), qPrintable(client.error() + server.output()));
            const QImage served = client.lastFrame();
            const double db = LensReference::psnr(served, reference);
            qInfo("%s, view %s: PSNR %.1f dB", qPrintable(mode), qPrintable(view.name), db);
            if (db <= 35.0) {
                served.save(m_dir.filePath(view.name + QStringLiteral("-served.png")));
                reference.save(m_dir.filePath(view.name + QStringLiteral("-reference.png")));
            }
            QVERIFY2(db > 35.0, qPrintable(QStringLiteral("%1: %2 dB").arg(view.name).arg(db)));
        }
    }

    void libavcodecClientsJoiningAnyTimeGetWholePicturesInOrder_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("CPU remap") << "cpu";
        QTest::newRow("GL shader") << "gl";
    }

    // The first client (ffprobe) starts the view; beside a GStreamer client, two ffmpeg clients join
    // 3 s apart and decode for 10 s without a damaged picture or a time going backwards, and see
    // what GStreamer's client sees. Each ffprobe client, the first and two more joining a second
    // apart, gets a key frame within a second (with one only every two seconds, one of the two would
    // wait longer) and frames stamped at least a frame period apart.
    void libavcodecClientsJoiningAnyTimeGetWholePicturesInOrder()
    {
        QFETCH(QString, mode);
        QString why;
        if (mode == QLatin1String("gl") && !OstrevanServer::glWorks(&why))
            QSKIP(qPrintable(QStringLiteral("GStreamer GL does not work here: ") + why));

        // The test picture is still and comes at 30 frames a second, so that the view is served at
        // its full rate and every client's last frame shows the same picture.
        constexpr int kFps = 15;
        const QString file = m_dir.filePath(QStringLiteral("libav-") + mode + QStringLiteral(".data"));
        ObjectsFileRows rows = pictureSite({{QStringLiteral("CAM-1"), QStringLiteral("Turned"), 10, 30, 45, 60, true}});
        rows.streams[0].url = QStringLiteral("testvideo:");
        rows.streams[0].centerX = 160;
        rows.streams[0].centerY = 120;
        rows.streams[0].radius = 120;
        QVERIFY(ObjectsFileWriter::write(file, rows));
        QStringList arguments = QStringList{file} + ServerRun::testOptions();
        arguments[arguments.indexOf(QStringLiteral("cpu"))] = mode;
        arguments << QStringLiteral("--fps") << QString::number(kFps);
        ServerRun server(arguments);
        const int port = server.waitForPort();
        QVERIFY2(port > 0, qPrintable(server.output()));
        const QString address = url(port, QStringLiteral("CAM-1"), QStringLiteral("Turned"));

        FfprobePackets opener(address, 2.0);
        QTest::qWait(1000);
        RtspClient gstreamer(address);
        QVERIFY2(gstreamer.waitForFrames(3, 30000), qPrintable(gstreamer.error() + server.output()));
        constexpr int kSeconds = 10;
        FfmpegClient first(address, kSeconds, m_dir.filePath(mode + QStringLiteral("-first.png")));
        QTest::qWait(3000);
        FfmpegClient second(address, kSeconds, m_dir.filePath(mode + QStringLiteral("-second.png")));
        FfprobePackets early(address, 2.0);
        QTest::qWait(1000);
        FfprobePackets late(address, 2.0);

        for (FfprobePackets *probe : {&opener, &early, &late}) {
            const QVector<FfprobePackets::Packet> packets = probe->waitForPackets(20000);
            QVERIFY2(!packets.isEmpty(), qPrintable(probe->errors()));
            double start = -1.0;
            double previous = -1.0;
            double keyAfter = -1.0;
            for (const FfprobePackets::Packet &packet : packets) {
                if (packet.timed) {
                    // A millisecond of slack for the rounding to the 90 kHz RTP clock and the listing.
                    QVERIFY2(previous < 0.0 || packet.seconds - previous > 1.0 / kFps - 0.001,
                             qPrintable(QStringLiteral("%1 s after %2 s").arg(packet.seconds).arg(previous)));
                    previous = packet.seconds;
                    if (start < 0.0)
                        start = packet.seconds;
                }
                if (packet.key && keyAfter < 0.0)
                    keyAfter = packet.timed ? packet.seconds - start : 0.0;
            }
            qInfo("%s: key frame %.3f s after the first packet", qPrintable(mode), keyAfter);
            QVERIFY2(keyAfter >= 0.0 && keyAfter <= 1.0, qPrintable(QString::number(keyAfter)));
        }

        for (FfmpegClient *client : {&first, &second}) {
            QVERIFY2(client->waitForSuccess(30000), qPrintable(client->log()));
            QVERIFY2(client->complaints().isEmpty(), qPrintable(client->complaints().join(QLatin1Char('\n'))));
            QVERIFY2(client->frames() >= kSeconds * kFps / 2, qPrintable(client->log()));
            const double db = LensReference::psnr(client->lastFrame(), gstreamer.lastFrame());
            qInfo("%s: %d frames decoded by ffmpeg, last one against GStreamer's: PSNR %.1f dB", qPrintable(mode),
                  client->frames(), db);
            QVERIFY2(db > 35.0, qPrintable(QStringLiteral("%1 dB").arg(db)));
        }
        QVERIFY(!gstreamer.failed());
    }

    // The automatic mode times both paths on a test frame and takes the one that needed less CPU
    // time, saying what it measured.
    void automaticModeTakesThePathMeasuredFaster()
    {
        QString why;
        QString renderer;
        if (!OstrevanServer::glWorks(&why, &renderer))
            QSKIP(qPrintable(QStringLiteral("GStreamer GL does not work here: ") + why));
        QVERIFY(!renderer.isEmpty());
        const QString file = m_dir.filePath(QStringLiteral("auto.data"));
        QVERIFY(ObjectsFileWriter::write(
            file, pictureSite({{QStringLiteral("CAM-1"), QStringLiteral("A"), 0, 0, 0, 60, true}})));
        QStringList arguments = QStringList{file} + ServerRun::testOptions();
        arguments[arguments.indexOf(QStringLiteral("cpu"))] = QStringLiteral("auto");
        ServerRun server(arguments);
        QVERIFY2(server.waitForPort() > 0, qPrintable(server.output()));
        const QRegularExpressionMatch measured =
            QRegularExpression(QStringLiteral("CPU time per frame: CPU remap ([0-9.]+) ms .*, GL ([0-9.]+) ms .*; "
                                              "dewarping on the (CPU|GPU)"))
                .match(server.output());
        QVERIFY2(measured.hasMatch(), qPrintable(server.output()));
        const bool gl = measured.captured(2).toDouble() < measured.captured(1).toDouble();
        QCOMPARE(measured.captured(3), gl ? QStringLiteral("GPU") : QStringLiteral("CPU"));
        QVERIFY2(server.output().contains(gl ? QStringLiteral("Dewarping on the GPU")
                                             : QStringLiteral("Dewarping on the CPU")),
                 qPrintable(server.output()));
        RtspClient client(url(server.waitForPort(), QStringLiteral("CAM-1"), QStringLiteral("A")));
        QVERIFY2(client.waitForFrames(2, 30000), qPrintable(client.error() + server.output()));
        QVERIFY(OstrevanServer::isSoftwareRenderer(QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)")));
        QVERIFY(!OstrevanServer::isSoftwareRenderer(QStringLiteral("NVIDIA GeForce RTX 3060/PCIe/SSE2")));
    }

    void fileChangeAddsUpdatesAndRemovesViewsWhileClientsWatch()
    {
        const QString file = m_dir.filePath(QStringLiteral("change.data"));
        ObjectsFileRows rows =
            pictureSite({{QStringLiteral("CAM-1"), QStringLiteral("Kept"), 0, 0, 0, 60, true},
                         {QStringLiteral("CAM-1"), QStringLiteral("Dropped view"), 0, 0, 0, 60, true}});
        rows.streams[0].url = QStringLiteral("testvideo:");
        rows.streams[0].centerX = 160;
        rows.streams[0].centerY = 120;
        rows.streams[0].radius = 120;
        QVERIFY(ObjectsFileWriter::write(file, rows));
        ServerRun server(QStringList{file} + ServerRun::testOptions());
        const int port = server.waitForPort();
        QVERIFY2(port > 0, qPrintable(server.output()));

        RtspClient kept(url(port, QStringLiteral("CAM-1"), QStringLiteral("Kept")));
        RtspClient dropped(url(port, QStringLiteral("CAM-1"), QStringLiteral("Dropped view")));
        FfmpegClient droppedFfmpeg(url(port, QStringLiteral("CAM-1"), QStringLiteral("Dropped view")), 60,
                                   m_dir.filePath(QStringLiteral("dropped.png")));
        QVERIFY2(kept.waitForFrames(5, 30000), qPrintable(kept.error() + server.output()));
        QVERIFY2(dropped.waitForFrames(5, 30000), qPrintable(dropped.error() + server.output()));
        // A player that plays on in spite of the end of the stream (RTCP BYE): only its connection's end
        // tells it.
        QTcpSocket stubborn;
        stubborn.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        QVERIFY(stubborn.waitForConnected(5000));
        const QString droppedUrl = url(port, QStringLiteral("CAM-1"), QStringLiteral("Dropped view"));
        const QByteArray setup =
            rtspRequest(&stubborn, QStringLiteral("SETUP %1/stream=0 RTSP/1.0\r\nCSeq: 1\r\n"
                                                  "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n")
                                       .arg(droppedUrl));
        const QRegularExpressionMatch session =
            QRegularExpression(QStringLiteral("Session: *([^;\r]+)")).match(QString::fromUtf8(setup));
        QVERIFY2(session.hasMatch(), setup.constData());
        QVERIFY(rtspRequest(&stubborn, QStringLiteral("PLAY %1 RTSP/1.0\r\nCSeq: 2\r\nSession: %2\r\n\r\n")
                                           .arg(droppedUrl, session.captured(1)))
                    .startsWith("RTSP/1.0 200"));
        QTest::qWait(3000); // ffmpeg is playing too

        rows.views = {{QStringLiteral("CAM-1"), QStringLiteral("Kept"), 0, 20, 90, 60, true},
                      {QStringLiteral("CAM-1"), QStringLiteral("Added view"), 0, 0, 180, 60, true}};
        const int from = server.outputSize();
        QVERIFY(ObjectsFileWriter::write(file, rows));
        QVERIFY2(server.waitFor(QStringLiteral("Serving view \"Added view\""), 15000, from),
                 qPrintable(server.output()));
        QVERIFY(server.waitFor(QStringLiteral("Removed view \"Dropped view\""), 15000, from));
        QVERIFY(server.waitFor(QStringLiteral("Updated view \"Kept\""), 15000, from));

        // The kept view goes on without a break; the dropped one ends for its client and is gone.
        const int keptBefore = kept.frames();
        QVERIFY2(kept.waitForFrames(keptBefore + 20, 20000), qPrintable(kept.error()));
        QVERIFY(!kept.failed());
        QVERIFY(!kept.ended());
        // Both players notice: their sessions end, not only their pictures.
        QVERIFY2(dropped.waitForFailureOrEnd(10000), "the removed view's GStreamer client is left connected");
        QVERIFY2(droppedFfmpeg.waitForEnd(10000), qPrintable(droppedFfmpeg.log()));
        QVERIFY2(droppedFfmpeg.frames() >= 5, qPrintable(droppedFfmpeg.log()));
        QVERIFY(stubborn.state() == QAbstractSocket::UnconnectedState || stubborn.waitForDisconnected(10000));
        RtspClient again(url(port, QStringLiteral("CAM-1"), QStringLiteral("Dropped view")));
        QVERIFY(again.waitForFailureOrEnd(20000));
        QCOMPARE(again.frames(), 0);

        RtspClient added(url(port, QStringLiteral("CAM-1"), QStringLiteral("Added view")));
        QVERIFY2(added.waitForFrames(3, 30000), qPrintable(added.error() + server.output()));
    }

    void aSecondClientByAnotherAddressLeavesTheFirstItsView_data()
    {
        QTest::addColumn<QString>("second");
        QTest::newRow("a query") << "query";
        QTest::newRow("SETUP of the stream, then closed") << "setup";
    }

    // Whatever address a request reaches a view by, it joins the view's one media: the first client
    // keeps its frames, and the view has no client only once none is left.
    void aSecondClientByAnotherAddressLeavesTheFirstItsView()
    {
        QFETCH(QString, second);
        const QString file = m_dir.filePath(QStringLiteral("second-") + second + QStringLiteral(".data"));
        QVERIFY(ObjectsFileWriter::write(file, liveSite()));
        ServerRun server(QStringList{file} + ServerRun::testOptions());
        const int port = server.waitForPort();
        QVERIFY2(port > 0, qPrintable(server.output()));
        const QString address = url(port, QStringLiteral("CAM-1"), QStringLiteral("A"));

        constexpr int kSeconds = 8;
        FfmpegClient first(address, kSeconds, m_dir.filePath(QStringLiteral("first.png")));
        QTest::qWait(2000);
        if (second == QLatin1String("query")) {
            FfmpegClient other(address + QStringLiteral("?a=1"), 3, m_dir.filePath(QStringLiteral("other.png")));
            QVERIFY2(other.waitForSuccess(30000), qPrintable(other.log()));
            QVERIFY2(other.frames() >= 20, qPrintable(other.log()));
        } else {
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
            QVERIFY(socket.waitForConnected(5000));
            const QByteArray reply =
                rtspRequest(&socket, QStringLiteral("SETUP %1/stream=0 RTSP/1.0\r\nCSeq: 1\r\n"
                                                    "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n")
                                         .arg(address));
            QVERIFY2(reply.startsWith("RTSP/1.0 200"), reply.constData());
            socket.abort();
        }
        QTest::qWait(1500);
        QVERIFY2(!server.output().contains(QStringLiteral("no client any more")), qPrintable(server.output()));
        QVERIFY2(first.waitForSuccess(30000), qPrintable(first.log()));
        qInfo("%d frames in %d s for the first client", first.frames(), kSeconds);
        QVERIFY2(first.frames() >= kSeconds * 15 * 4 / 5, qPrintable(server.output()));
    }

    // A client that only asked for the description leaves, and its media is torn down; the next
    // client asking at once gets the view, not "503 Service Unavailable".
    void aDescribeRightAfterADescribeOnlyClientLeftIsAnswered()
    {
        const QString file = m_dir.filePath(QStringLiteral("describe.data"));
        QVERIFY(ObjectsFileWriter::write(file, liveSite()));
        ServerRun server(QStringList{file} + ServerRun::testOptions());
        const int port = server.waitForPort();
        QVERIFY2(port > 0, qPrintable(server.output()));
        const QString describe = QStringLiteral("DESCRIBE %1 RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n")
                                     .arg(url(port, QStringLiteral("CAM-1"), QStringLiteral("A")));
        // A client's close and the next DESCRIBE run on threads of their own: the close may start tearing
        // the media down while the factory hands it to the next request. The next client connects
        // before the last one leaves, so that its request meets the teardown.
        QStringList refused;
        auto previous = std::make_unique<QTcpSocket>();
        for (int i = 0; i < 40; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
            QVERIFY(socket->waitForConnected(5000));
            previous->abort();
            const QByteArray reply = rtspRequest(socket.get(), describe);
            if (!reply.startsWith("RTSP/1.0 200"))
                refused << QStringLiteral("request %1: %2").arg(i).arg(QString::fromUtf8(reply.left(40)));
            previous = std::move(socket);
        }
        QVERIFY2(refused.isEmpty(), qPrintable(refused.join(QLatin1Char('\n'))));
    }

    // The description names the profile and level (profile-level-id), as the stream's own sequence
    // parameter set has them: profile_idc, the constraint flags, level_idc.
    void theDescriptionCarriesTheProfileAndLevelOfTheStream()
    {
        const QString file = m_dir.filePath(QStringLiteral("sdp.data"));
        QVERIFY(ObjectsFileWriter::write(file, liveSite()));
        ServerRun server(QStringList{file} + ServerRun::testOptions());
        const int port = server.waitForPort();
        QVERIFY2(port > 0, qPrintable(server.output()));
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        QVERIFY(socket.waitForConnected(5000));
        QByteArray reply =
            rtspRequest(&socket, QStringLiteral("DESCRIBE %1 RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n")
                                     .arg(url(port, QStringLiteral("CAM-1"), QStringLiteral("A"))));
        QDeadlineTimer deadline(5000);
        while (!reply.contains("a=control:stream") && socket.waitForReadyRead(int(deadline.remainingTime())))
            reply += socket.readAll();
        const QRegularExpressionMatch fmtp =
            QRegularExpression(QStringLiteral("a=fmtp:96 .*profile-level-id=([0-9A-Fa-f]{6})"))
                .match(QString::fromLatin1(reply));
        QVERIFY2(fmtp.hasMatch(), reply.constData());
        const QRegularExpressionMatch sets =
            QRegularExpression(QStringLiteral("sprop-parameter-sets=([^,;\\r]+)")).match(QString::fromLatin1(reply));
        QVERIFY2(sets.hasMatch(), reply.constData());
        const QByteArray sps = QByteArray::fromBase64(sets.captured(1).toLatin1());
        QVERIFY(sps.size() > 4 && (sps.at(0) & 0x1f) == 7);
        qInfo("profile-level-id=%s, SPS %s", qPrintable(fmtp.captured(1)), sps.mid(1, 3).toHex().constData());
        QCOMPARE(fmtp.captured(1).toLower().toLatin1(), sps.mid(1, 3).toHex());
    }

    // A UDP client that stops (no request, no RTCP report) loses its session after the timeout, and
    // the view, which nobody else watches, stops being dewarped and encoded.
    void aSilentClientsSessionEndsAfterItsTimeout()
    {
        const QString file = m_dir.filePath(QStringLiteral("timeout.data"));
        QVERIFY(ObjectsFileWriter::write(file, liveSite()));
        constexpr int kTimeout = 3;
        ServerRun server(QStringList{file} + ServerRun::testOptions()
                         << QStringLiteral("--session-timeout") << QString::number(kTimeout));
        const int port = server.waitForPort();
        QVERIFY2(port > 0, qPrintable(server.output()));
        QProcess client;
        client.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                      QStringLiteral("-rtsp_transport"), QStringLiteral("udp"), QStringLiteral("-i"),
                      url(port, QStringLiteral("CAM-1"), QStringLiteral("A")), QStringLiteral("-t"),
                      QStringLiteral("60"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
        QVERIFY(client.waitForStarted(5000));
        QVERIFY2(server.waitFor(QStringLiteral("A client started playing"), 20000), qPrintable(server.output()));
        QTest::qWait(2 * kTimeout * 1000); // a client that answers keeps its session
        QVERIFY2(!server.output().contains(QStringLiteral("no client any more")), qPrintable(server.output()));

        const int from = server.outputSize();
        QElapsedTimer silent;
        silent.start();
        QCOMPARE(::kill(pid_t(client.processId()), SIGSTOP), 0);
        const bool ended = server.waitFor(QStringLiteral("no client any more"), 20000, from);
        ::kill(pid_t(client.processId()), SIGKILL);
        ::kill(pid_t(client.processId()), SIGCONT);
        client.waitForFinished(5000);
        QVERIFY2(ended, qPrintable(server.output().mid(from)));
        qInfo("The view stopped %lld ms after its only client did", static_cast<long long>(silent.elapsed()));
        QVERIFY(silent.elapsed() >= kTimeout * 1000);
    }

    // A file source plays again from its start when it ends, with no hole in the served stream: the
    // client gets a frame every frame period across each restart.
    void aFileLoopsWithoutAHole()
    {
        const QString clip = m_dir.filePath(QStringLiteral("loop.mp4"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                      QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc2=size=320x240:rate=15:duration=1"), QStringLiteral("-pix_fmt"),
                      QStringLiteral("yuv420p"), clip});
        QVERIFY(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0);
        const QString file = m_dir.filePath(QStringLiteral("loop.data"));
        ObjectsFileRows rows = liveSite();
        rows.streams[0].url = QStringLiteral("file:") + clip;
        QVERIFY(ObjectsFileWriter::write(file, rows));
        ServerRun server(QStringList{file} + ServerRun::testOptions());
        const int port = server.waitForPort();
        QVERIFY2(port > 0, qPrintable(server.output()));

        FfprobePackets probe(url(port, QStringLiteral("CAM-1"), QStringLiteral("A")), 4.5);
        const QVector<FfprobePackets::Packet> packets = probe.waitForPackets(30000);
        QVERIFY2(packets.size() > 30, qPrintable(probe.errors()));
        double previous = -1.0;
        double widest = 0.0;
        for (const FfprobePackets::Packet &packet : packets) {
            if (!packet.timed)
                continue;
            if (previous >= 0.0)
                widest = qMax(widest, packet.seconds - previous);
            previous = packet.seconds;
        }
        qInfo("%d packets in 4.5 s of a 1 s file played in a loop; widest gap %.3f s", int(packets.size()), widest);
        QVERIFY2(widest < 2.5 / 15, qPrintable(QString::number(widest)));
    }

    void aHostileRequestIsRefusedAndHoldsUpNoOtherClient_data()
    {
        QTest::addColumn<QString>("hostile");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("an endless header") << "header" << QByteArray("RTSP/1.0 400 Bad Request\r\n");
        QTest::newRow("header after header") << "headers" << QByteArray("RTSP/1.0 400 Bad Request\r\n");
        QTest::newRow("a body of 2 GiB announced") << "body" << QByteArray("RTSP/1.0 413 Request Entity Too Large\r\n");
    }

    // While one connection sends an endless request as fast as loopback goes, another client's
    // DESCRIBE is answered at once. The endless one is answered and closed within a second or two,
    // and the server's memory does not grow with what it sent.
    void aHostileRequestIsRefusedAndHoldsUpNoOtherClient()
    {
        QFETCH(QString, hostile);
        QFETCH(QByteArray, answer);
        const QString file = m_dir.filePath(QStringLiteral("hostile.data"));
        QVERIFY(ObjectsFileWriter::write(file, liveSite()));
        ServerRun server(QStringList{file} + ServerRun::testOptions());
        const int port = server.waitForPort();
        QVERIFY2(port > 0, qPrintable(server.output()));
        const QString address = url(port, QStringLiteral("CAM-1"), QStringLiteral("A"));
        const qint64 rssBefore = residentKiB(server.process().processId());

        // The hostile client writes and reads on its own thread, for 8 s at most.
        const QByteArray head =
            hostile == QLatin1String("body")
                ? QStringLiteral("SET_PARAMETER %1 RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 2147483647\r\n\r\n")
                      .arg(address)
                      .toUtf8()
                : QStringLiteral("DESCRIBE %1 RTSP/1.0\r\nCSeq: 1\r\nX-Filler: ").arg(address).toUtf8();
        const QByteArray filler = hostile == QLatin1String("headers") ? QByteArray("x\r\nX-Filler: ").repeated(4096)
                                                                      : QByteArray(64 * 1024, 'x');
        std::atomic<qint64> closedAfterMs{-1};
        QByteArray received;
        quint64 sent = 0;
        std::thread writer([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(quint16(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QElapsedTimer timer;
            timer.start();
            ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
            QByteArray pending = head;
            while (timer.elapsed() < 8000) {
                pollfd poll{fd, POLLIN | POLLOUT, 0};
                if (::poll(&poll, 1, 100) <= 0)
                    continue;
                if (poll.revents & (POLLIN | POLLHUP | POLLERR)) {
                    char buffer[4096];
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n > 0) {
                        received.append(buffer, int(n));
                        continue;
                    }
                    if (n == 0 || errno != EAGAIN)
                        break;
                }
                if (poll.revents & POLLOUT) {
                    if (pending.isEmpty())
                        pending = filler;
                    const ssize_t n = ::send(fd, pending.constData(), size_t(pending.size()), MSG_NOSIGNAL);
                    if (n < 0 && errno != EAGAIN)
                        break;
                    if (n > 0) {
                        sent += quint64(n);
                        pending.remove(0, int(n));
                    }
                }
            }
            if (timer.elapsed() < 8000)
                closedAfterMs = timer.elapsed();
            ::close(fd);
        });
        QTest::qWait(300);
        QTcpSocket other;
        other.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        const bool connected = other.waitForConnected(3000);
        QElapsedTimer timer;
        timer.start();
        const QByteArray reply =
            connected
                ? rtspRequest(&other, QStringLiteral("DESCRIBE %1 RTSP/1.0\r\nCSeq: 1\r\n\r\n").arg(address), 3000)
                : QByteArray();
        const qint64 answeredMs = timer.elapsed();
        writer.join();
        const qint64 rssAfter = residentKiB(server.process().processId());
        qInfo("%s: DESCRIBE beside it answered after %lld ms; it sent %llu bytes, was closed after %lld ms, "
              "got %d bytes; the server's resident size grew by %lld KiB",
              QTest::currentDataTag(), static_cast<long long>(answeredMs), static_cast<unsigned long long>(sent),
              static_cast<long long>(closedAfterMs.load()), int(received.size()),
              static_cast<long long>(rssAfter - rssBefore));
        QVERIFY2(reply.startsWith("RTSP/1.0 200"), reply.constData());
        QVERIFY2(answeredMs < 1000, qPrintable(QString::number(answeredMs)));
        QVERIFY2(closedAfterMs >= 0 && closedAfterMs < 3000, "the server read on");
        QVERIFY2(received.startsWith(answer), received.left(200).constData());
        QVERIFY2(rssAfter - rssBefore < 32 * 1024, qPrintable(QString::number(rssAfter - rssBefore)));
        QCOMPARE(server.process().state(), QProcess::Running);
    }

    void keepsTheMountAndReconnectsWhenTheSourceRestarts()
    {
        auto publisher = std::make_unique<ZmqPublisher>(QStringLiteral("tcp://127.0.0.1:0"), "white");
        const QString endpoint = publisher->boundEndpoint();
        QVERIFY2(endpoint.startsWith(QStringLiteral("tcp://127.0.0.1:")), qPrintable(endpoint));

        const QString file = m_dir.filePath(QStringLiteral("restart.data"));
        ObjectsFileRows rows = pictureSite({{QStringLiteral("CAM-1"), QStringLiteral("Lobby"), 0, 0, 0, 60, true}});
        rows.streams[0].url = QStringLiteral("zmq:") + endpoint;
        rows.streams[0].centerX = 160;
        rows.streams[0].centerY = 120;
        rows.streams[0].radius = 120;
        QVERIFY(ObjectsFileWriter::write(file, rows));
        ServerRun server(QStringList{file} + ServerRun::testOptions());
        const int port = server.waitForPort();
        QVERIFY2(port > 0, qPrintable(server.output()));

        RtspClient client(url(port, QStringLiteral("CAM-1"), QStringLiteral("Lobby")));
        QVERIFY2(client.waitForFrames(5, 30000), qPrintable(client.error() + server.output()));
        QVERIFY2(meanLuma(client.lastFrame()) > 200, qPrintable(QString::number(meanLuma(client.lastFrame()))));

        // The publisher goes away: the client stays connected and keeps getting (repeated) frames.
        publisher.reset();
        QTest::qWait(1000);
        const int during = client.frames();
        QVERIFY2(client.waitForFrames(during + 3, 10000), qPrintable(client.error()));

        // It comes back with another picture on the same endpoint: the view shows it.
        publisher = std::make_unique<ZmqPublisher>(endpoint, "black");
        QCOMPARE(publisher->boundEndpoint(), endpoint);
        QDeadlineTimer deadline(40000);
        while (meanLuma(client.lastFrame()) > 60 && !deadline.hasExpired() && !client.failed())
            QTest::qWait(100);
        QVERIFY2(meanLuma(client.lastFrame()) < 60, qPrintable(client.error() + server.output()));
        QVERIFY(!client.failed());
        QVERIFY(!client.ended());
    }
};

QTEST_GUILESS_MAIN(TstOstrevanRtsp)
#include "tst_ostrevanrtsp.moc"

// --publish: the server pushes every view by RECORD to another RTSP server, here one of GStreamer's
// in record mode on 127.0.0.1, and comes back to it when that server restarts.

#include "objectsfilewriter.h"
#include "serverrun.h"

#include <QTemporaryDir>
#include <QtTest>

#undef signals
#include <gst/rtsp-server/rtsp-server.h>
#define signals Q_SIGNALS

#include <atomic>
#include <memory>

namespace {

// A media server that takes what clients RECORD at /site/CAM-1/A and decodes it, counting frames.
class RecordServer
{
public:
    explicit RecordServer(int port = 0)
    {
        m_server = gst_rtsp_server_new();
        gst_rtsp_server_set_address(m_server, "127.0.0.1");
        gst_rtsp_server_set_service(m_server, QByteArray::number(port).constData());
        GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_transport_mode(factory, GST_RTSP_TRANSPORT_MODE_RECORD);
        gst_rtsp_media_factory_set_launch(
            factory, "( rtph264depay name=depay0 ! h264parse ! avdec_h264 ! fakesink name=sink signal-handoffs=true )");
        g_signal_connect(factory, "media-configure", G_CALLBACK(onMediaConfigure), m_frames.get());
        GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(m_server);
        gst_rtsp_mount_points_add_factory(mounts, "/site/CAM-1/A", factory);
        g_object_unref(mounts);
        m_source = gst_rtsp_server_attach(m_server, nullptr);
        m_port = gst_rtsp_server_get_bound_port(m_server);
    }
    ~RecordServer()
    {
        if (m_source)
            g_source_remove(m_source);
        // Its clients go with it, as with a media server that stops.
        GList *clients = gst_rtsp_server_client_filter(
            m_server, [](GstRTSPServer *, GstRTSPClient *, gpointer) { return GST_RTSP_FILTER_REMOVE; }, nullptr);
        g_list_free_full(clients, g_object_unref);
        g_object_unref(m_server);
    }
    int port() const { return m_port; }
    int frames() const { return m_frames->load(); }
    bool waitForFrames(int count, int ms) const
    {
        QDeadlineTimer deadline(ms);
        while (frames() < count && !deadline.hasExpired())
            QTest::qWait(50);
        return frames() >= count;
    }

private:
    static void onMediaConfigure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer frames)
    {
        GstElement *bin = gst_rtsp_media_get_element(media);
        GstElement *sink = gst_bin_get_by_name(GST_BIN(bin), "sink");
        g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement *, GstBuffer *, GstPad *, gpointer count) {
                             static_cast<std::atomic<int> *>(count)->fetch_add(1);
                         }),
                         frames);
        gst_object_unref(sink);
        gst_object_unref(bin);
    }

    GstRTSPServer *m_server = nullptr;
    guint m_source = 0;
    int m_port = 0;
    const std::unique_ptr<std::atomic<int>> m_frames = std::make_unique<std::atomic<int>>(0);
};

ObjectsFileRows site()
{
    ObjectsFileRows rows;
    rows.gateways = {{QStringLiteral("GW-1"), true}};
    StreamFileRow stream;
    stream.serialGateway = QStringLiteral("GW-1");
    stream.serial = QStringLiteral("CAM-1");
    stream.url = QStringLiteral("testvideo:");
    stream.centerX = 160;
    stream.centerY = 120;
    stream.radius = 120;
    stream.fov = 180;
    rows.streams = {stream};
    rows.views = {{QStringLiteral("CAM-1"), QStringLiteral("A"), 0, 0, 0, 60, true}};
    return rows;
}

} // namespace

class TstOstrevanPublish : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        QVERIFY(m_dir.isValid());
    }

    void refusesAnAddressItCannotPublishTo_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("no scheme") << "media.example:8554/site";
        QTest::newRow("http") << "http://media.example/site";
        QTest::newRow("no host") << "rtsp:///site";
    }

    void refusesAnAddressItCannotPublishTo()
    {
        QFETCH(QString, address);
        const QString file = m_dir.filePath(QStringLiteral("refused.data"));
        QVERIFY(ObjectsFileWriter::write(file, site()));
        ServerRun server(QStringList{file, QStringLiteral("--publish"), address} + ServerRun::testOptions());
        QVERIFY(server.process().waitForFinished(20000));
        QCOMPARE(server.process().exitCode(), 2);
        QVERIFY2(server.output().contains(QStringLiteral("--publish must be an rtsp:// or rtsps:// address")),
                 qPrintable(server.output()));
    }

    void publishesEveryViewAndComesBackAfterTheTargetRestarts_data()
    {
        QTest::addColumn<bool>("users");
        QTest::newRow("anyone may watch") << false;
        // The publisher signs in to its own server as a user of its own.
        QTest::newRow("users sign in") << true;
    }

    void publishesEveryViewAndComesBackAfterTheTargetRestarts()
    {
        QFETCH(bool, users);
        auto target = std::make_unique<RecordServer>();
        const int targetPort = target->port();
        QVERIFY(targetPort > 0);
        const QString file = m_dir.filePath(QStringLiteral("publish.data"));
        QVERIFY(ObjectsFileWriter::write(file, site()));
        QStringList arguments{file, QStringLiteral("--publish"),
                              QStringLiteral("rtsp://alice:S3cret@127.0.0.1:%1/site/").arg(targetPort)};
        if (users) {
            const QString path = m_dir.filePath(QStringLiteral("publish.users"));
            QFile usersFile(path);
            QVERIFY(usersFile.open(QIODevice::WriteOnly));
            usersFile.write("bob:ostrevan:0123456789abcdef0123456789abcdef\n");
            usersFile.close();
            QVERIFY(usersFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
            arguments << QStringLiteral("--users") << path;
        }
        ServerRun server(arguments + ServerRun::testOptions());
        QVERIFY2(server.waitForPort() > 0, qPrintable(server.output()));
        QVERIFY2(target->waitForFrames(15, 30000), qPrintable(server.output()));
        const QString at = QStringLiteral("Publishing view \"A\" of stream CAM-1 at rtsp://alice:***@127.0.0.1:%1/"
                                          "site/CAM-1/A")
                               .arg(targetPort);
        QVERIFY2(server.waitFor(at, 5000), qPrintable(server.output()));

        // The target goes away for a few seconds: each pause is logged once, and publishing resumes.
        const int from = server.outputSize();
        target.reset();
        QVERIFY2(server.waitFor(QStringLiteral("trying again in 2 s"), 20000, from), qPrintable(server.output()));
        target = std::make_unique<RecordServer>(targetPort);
        QCOMPARE(target->port(), targetPort);
        QVERIFY2(target->waitForFrames(15, 60000), qPrintable(server.output().mid(from)));
        QVERIFY2(server.waitFor(at, 5000, from), qPrintable(server.output().mid(from)));
        const QString log = server.output().mid(from);
        QCOMPARE(log.count(QStringLiteral("trying again in 1 s")), 1);
        QVERIFY2(!log.contains(QStringLiteral("S3cret")), qPrintable(log));
        QCOMPARE(server.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TstOstrevanPublish)
#include "tst_ostrevanpublish.moc"

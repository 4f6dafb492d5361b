// Producer: property values from the source address kept out of the launch
// syntax, the state machine on real pipelines and VideoInfo.
#include "app/applogging.h"
#include "app/startup.h"
#include "support/freeport.h"
#include "support/hostileaddresses.h"
#include "support/livepublisher.h"
#include "support/logcapture.h"
#include "support/processinfo.h"
#include "video/consumer.h"
#include "video/producer.h"

#include <QGuiApplication>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <gst/gst.h>
#include <thread>
#include <zmq.h>

namespace {

QString stringProperty(GstElement *element, const char *name)
{
    gchar *value = nullptr;
    g_object_get(element, name, &value, nullptr);
    QString result = QString::fromUtf8(value);
    g_free(value);
    return result;
}

// Top-level elements of a pipeline, by factory name, in no particular order.
GstElement *byName(Producer &producer, const char *name)
{
    GstElement *element = gst_bin_get_by_name(GST_BIN(producer.pipeline()), name);
    if (element)
        gst_object_unref(element); // the pipeline keeps it alive
    return element;
}

// Publishes random bytes on a loopback ZeroMQ port, 256 KiB a millisecond, from a
// thread of its own, until it is destroyed.
class GarbagePublisher
{
public:
    explicit GarbagePublisher(int port) : m_thread([this, port] { run(port); }) {}
    ~GarbagePublisher()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void run(int port)
    {
        void *context = zmq_ctx_new();
        void *socket = zmq_socket(context, ZMQ_PUB);
        const int hwm = 4, linger = 0;
        zmq_setsockopt(socket, ZMQ_SNDHWM, &hwm, sizeof hwm);
        zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
        zmq_bind(socket, QStringLiteral("tcp://127.0.0.1:%1").arg(port).toLatin1().constData());
        QByteArray chunk(256 * 1024, Qt::Uninitialized);
        QRandomGenerator random(20);
        random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        while (!m_stop) {
            zmq_send(socket, chunk.constData(), size_t(chunk.size()), ZMQ_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        zmq_close(socket);
        zmq_ctx_term(context);
    }

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

class TestProducer : public QObject
{
    Q_OBJECT

private slots:
    void hostileSourceTextNeverAddsElements_data();
    void hostileSourceTextNeverAddsElements();
    void fileSourceLogsPathAndSetsLocation();
    void zmqSourceIsLiveWithEndpoint();
    void rtspAndUriSourcesGetRealFirstElements();
    void prefixesAreCaseSensitive();
    void testvideoReachesPlayingWithVideoInfo();
    void stopThenStartGoesNullReadyPlaying();
    void staleStartNoticeAfterStopIsIgnored();
    void unusableSourceStaysReady();
    void registrationLogsAndIgnoresUnknownConsumers();
    void destroyingWhilePlayingDetachesConsumers();
    void garbageOnAZmqPortIsShownAndALaterPublisherIsPickedUp();
    void aStoppedPublisherIsReportedUntilFramesComeAgain();
};

void TestProducer::hostileSourceTextNeverAddsElements_data()
{
    HostileAddresses::addRows();
}

void TestProducer::hostileSourceTextNeverAddsElements()
{
    QFETCH(QString, address);
    QFETCH(QString, factory);
    QFETCH(QByteArray, property);
    QFETCH(QString, value);

    Producer producer;
    producer.setSource(address);
    QVERIFY(producer.start());
    QVERIFY(producer.pipeline());

    QStringList expected{factory, "appsink", "capsfilter", "decodebin", "typefind", "videoconvert"};
    expected.sort();
    QCOMPARE(HostileAddresses::factoryNames(producer.pipeline()), expected);
    QVERIFY(!byName(producer, "evil"));
    GstElement *first = byName(producer, "source");
    QVERIFY(first);
    QCOMPARE(stringProperty(first, property.constData()), value);
    producer.stop();
}

void TestProducer::fileSourceLogsPathAndSetsLocation()
{
    Producer producer;
    producer.setSource(QStringLiteral("file:C:/v/a.mp4"));
    QTest::ignoreMessage(QtDebugMsg, "Use filesrc: C:/v/a.mp4");
    producer.start();
    GstElement *first = byName(producer, "source");
    QVERIFY(first);
    QCOMPARE(QString::fromLatin1(GST_OBJECT_NAME(gst_element_get_factory(first))), QStringLiteral("filesrc"));
    QCOMPARE(stringProperty(first, "location"), QStringLiteral("C:/v/a.mp4"));
    // A file plays at its own pace.
    gboolean sync = FALSE;
    g_object_get(byName(producer, "appsink"), "sync", &sync, nullptr);
    QVERIFY(sync);
    producer.stop();
}

void TestProducer::zmqSourceIsLiveWithEndpoint()
{
    Producer producer;
    producer.setSource(QStringLiteral("zmq:tcp://127.0.0.1:5555"));
    QTest::ignoreMessage(QtDebugMsg, "Use zmqsrc: tcp://127.0.0.1:5555");
    producer.start();
    GstElement *first = byName(producer, "source");
    QVERIFY(first);
    QCOMPARE(QString::fromLatin1(GST_OBJECT_NAME(gst_element_get_factory(first))), QStringLiteral("zmqsrc"));
    QCOMPARE(stringProperty(first, "endpoint"), QStringLiteral("tcp://127.0.0.1:5555"));
    gboolean live = FALSE;
    g_object_get(first, "is-live", &live, nullptr);
    QVERIFY(live);
    // Frames of a live source go on when decoded, not after the demuxer's latency.
    gboolean sync = TRUE;
    g_object_get(byName(producer, "appsink"), "sync", &sync, nullptr);
    QVERIFY(!sync);
    // Nobody publishes there: stopping must still return at once.
    producer.stop();
    QCOMPARE(producer.state(), Producer::Null);
}

void TestProducer::rtspAndUriSourcesGetRealFirstElements()
{
    {
        // The program's own printing: the camera's password goes to the camera, never into the log.
        AppLogging::printTextOnly();
        Producer producer;
        producer.setSource(QStringLiteral("rtsp:rtsp://admin:S3cret@127.0.0.1:1/live"));
        QTest::ignoreMessage(QtDebugMsg, "Use rtspsrc: rtsp://admin:***@127.0.0.1:1/live");
        producer.start();
        GstElement *first = byName(producer, "source");
        QVERIFY(first);
        QCOMPARE(QString::fromLatin1(GST_OBJECT_NAME(gst_element_get_factory(first))), QStringLiteral("rtspsrc"));
        QCOMPARE(stringProperty(first, "location"), QStringLiteral("rtsp://admin:S3cret@127.0.0.1:1/live"));
        producer.stop();
    }
    {
        // A URI GStreamer can read: a local file written by our own encoder.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("clip.ts"));
        GstElement *writer = gst_parse_launch("videotestsrc num-buffers=30 ! video/x-raw,width=160,height=120 ! "
                                              "x264enc ! mpegtsmux ! filesink name=file",
                                              nullptr);
        QVERIFY(writer);
        GstElement *file = gst_bin_get_by_name(GST_BIN(writer), "file");
        g_object_set(file, "location", path.toUtf8().constData(), nullptr);
        gst_object_unref(file);
        gst_element_set_state(writer, GST_STATE_PLAYING);
        GstMessage *msg = gst_bus_timed_pop_filtered(gst_element_get_bus(writer), 20 * GST_SECOND,
                                                     GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        QVERIFY(msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS);
        gst_message_unref(msg);
        gst_element_set_state(writer, GST_STATE_NULL);
        gst_object_unref(writer);

        Producer producer;
        const QString uri = QUrl::fromLocalFile(path).toString();
        producer.setSource(QStringLiteral("uri:") + uri);
        QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Use urisourcebin: ") + uri));
        producer.start();
        QTRY_COMPARE_WITH_TIMEOUT(producer.state(), Producer::Playing, 15000);
        QCOMPARE(producer.videoInfo()->width(), 160);
        QCOMPARE(producer.videoInfo()->height(), 120);
        producer.stop();
    }
}

void TestProducer::prefixesAreCaseSensitive()
{
    Producer producer;
    producer.setSource(QStringLiteral("File:/v/a.mp4"));
    QTest::ignoreMessage(QtDebugMsg, "source: File:/v/a.mp4");
    QTest::ignoreMessage(QtWarningMsg, "At: bool Producer::start()");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^  Error: ")));
    QTest::ignoreMessage(QtWarningMsg, "  Source: File:/v/a.mp4");
    QVERIFY(producer.start());
    QVERIFY(!producer.pipeline());
    QCOMPARE(producer.state(), Producer::Ready);
    producer.stop();
    QCOMPARE(producer.state(), Producer::Null);
}

void TestProducer::testvideoReachesPlayingWithVideoInfo()
{
    Producer producer;
    QSignalSpy states(&producer, &Producer::stateChanged);
    QSignalSpy infos(&producer, &Producer::videoInfoChanged);
    QSignalSpy widths(producer.videoInfo(), &VideoInfo::widthChanged);
    QCOMPARE(producer.state(), Producer::Null);
    QCOMPARE(producer.videoInfo()->width(), 0);

    QTest::ignoreMessage(QtInfoMsg, "Producer got video info:");
    QTest::ignoreMessage(QtInfoMsg, "  width : 320");
    QTest::ignoreMessage(QtInfoMsg, "  height: 240");
    QTest::ignoreMessage(QtInfoMsg, "  format: I420");
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^  desc  : .+")));
    producer.setSource(QStringLiteral("testvideo"));
    QVERIFY(producer.start());
    QCOMPARE(producer.state(), Producer::Ready);
    QTRY_COMPARE_WITH_TIMEOUT(producer.state(), Producer::Playing, 10000);
    QCOMPARE(states.count(), 2);
    QTRY_VERIFY(infos.count() >= 1);
    QCOMPARE(widths.count(), 1);
    QCOMPARE(producer.videoInfo()->width(), 320);
    QCOMPARE(producer.videoInfo()->height(), 240);
    QCOMPARE(producer.videoInfo()->format(), QStringLiteral("I420"));
    QCOMPARE(producer.property("videoInfo").value<VideoInfo *>(), producer.videoInfo());
    producer.stop();
}

void TestProducer::stopThenStartGoesNullReadyPlaying()
{
    Producer producer;
    producer.setSource(QStringLiteral("testvideo"));
    producer.start();
    QTRY_COMPARE_WITH_TIMEOUT(producer.state(), Producer::Playing, 10000);
    // Held, so that a new pipeline cannot be allocated at the old one's address.
    GstElement *first = GST_ELEMENT(gst_object_ref(producer.pipeline()));

    QList<Producer::ProducerState> seen;
    connect(&producer, &Producer::stateChanged, this, [&] { seen << producer.state(); });
    producer.stop();
    producer.start();
    const bool rebuilt = producer.pipeline() != first;
    gst_object_unref(first);
    QVERIFY(rebuilt);
    QTRY_COMPARE_WITH_TIMEOUT(producer.state(), Producer::Playing, 10000);
    QCOMPARE(seen, (QList<Producer::ProducerState>{Producer::Null, Producer::Ready, Producer::Playing}));
    // VideoInfo is never reset.
    QCOMPARE(producer.videoInfo()->width(), 320);
}

void TestProducer::staleStartNoticeAfterStopIsIgnored()
{
    Producer producer;
    producer.setSource(QStringLiteral("testvideo"));
    producer.start();
    // Frames flow while the main thread is busy: their "now playing" notices
    // queue up behind it, then the producer is stopped before they run.
    QTRY_VERIFY_WITH_TIMEOUT(producer.videoInfo()->width() > 0, 10000);
    QTest::qSleep(300);
    producer.stop();
    QCOMPARE(producer.state(), Producer::Null);
    QTest::qWait(200);
    QCOMPARE(producer.state(), Producer::Null);
}

void TestProducer::unusableSourceStaysReady()
{
    Producer producer;
    producer.setSource(QStringLiteral("testvideo"));
    producer.start();
    QTRY_COMPARE_WITH_TIMEOUT(producer.state(), Producer::Playing, 10000);
    producer.stop();

    QTemporaryDir dir;
    producer.setSource(QStringLiteral("file:") + dir.filePath(QStringLiteral("missing.mp4")));
    QVERIFY(producer.start());
    QTest::qWait(500);
    QCOMPARE(producer.state(), Producer::Ready);
    QCOMPARE(producer.videoInfo()->width(), 320);
    producer.stop();
}

void TestProducer::registrationLogsAndIgnoresUnknownConsumers()
{
    Producer producer;
    Consumer a;
    a.setName(QStringLiteral("A"));
    Consumer stranger;
    stranger.setName(QStringLiteral("Stranger"));

    QTest::ignoreMessage(QtDebugMsg, "Registering consumer: A");
    a.setProducer(&producer);
    QTest::ignoreMessage(QtDebugMsg, "UnRegistering consumer: Stranger");
    producer.unregisterConsumer(&stranger);
    QTest::ignoreMessage(QtDebugMsg, "UnRegistering consumer: A");
    a.setProducer(nullptr);
    QCOMPARE(a.producer(), nullptr);
}

void TestProducer::destroyingWhilePlayingDetachesConsumers()
{
    auto *producer = new Producer;
    Consumer consumer;
    consumer.setName(QStringLiteral("C"));
    consumer.setProducer(producer);
    producer->setSource(QStringLiteral("testvideo"));
    producer->start();
    QTRY_COMPARE_WITH_TIMEOUT(producer->state(), Producer::Playing, 10000);
    QSignalSpy changed(&consumer, &Consumer::producerChanged);
    delete producer;
    QCOMPARE(changed.count(), 1);
    QCOMPARE(consumer.producer(), nullptr);
    // A later start has nothing to show and says so.
    QTest::ignoreMessage(QtWarningMsg, "At: bool Consumer::start()");
    QTest::ignoreMessage(QtWarningMsg, "  Error: consumer \"C\" has no producer");
    QVERIFY(!consumer.start());
}

// Garbage before the first frame fails the pipeline: the producer says so, holds
// a bounded amount of memory, and builds the pipeline again until a real
// publisher on the same port is picked up.
void TestProducer::garbageOnAZmqPortIsShownAndALaterPublisherIsPickedUp()
{
    const int port = freeLoopbackPort();
    QVERIFY(port > 0);
    const QString source = QStringLiteral("zmq:tcp://127.0.0.1:%1").arg(port);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds up to 256 MiB of freed blocks back from reuse.
    const qint64 limitKiB = 2 * 256 * 1024;
#else
    const qint64 limitKiB = 256 * 1024;
#endif
    Producer producer;
    producer.setFirstFrameTimeout(2000);
    LogCapture log;
    const qint64 before = ProcessInfo::residentKiB();
    qint64 peak = before;
    {
        GarbagePublisher garbage(port);
        producer.setSource(source);
        QVERIFY(producer.start());
        // Sampled all along; a flood beyond the limit ends the wait early.
        QElapsedTimer timer;
        timer.start();
        while (producer.errorText().isEmpty() && timer.elapsed() < 10000 && peak - before < limitKiB) {
            QTest::qWait(50);
            peak = qMax(peak, ProcessInfo::residentKiB());
        }
        QVERIFY2(producer.errorText().startsWith(QStringLiteral("No picture: ")), qPrintable(producer.errorText()));
        // More garbage through a restart or two.
        timer.restart();
        while (timer.elapsed() < 3000 && peak - before < limitKiB) {
            QTest::qWait(50);
            peak = qMax(peak, ProcessInfo::residentKiB());
        }
    }
    QVERIFY2(peak - before < limitKiB, qPrintable(QStringLiteral("grew by %1 MiB").arg((peak - before) / 1024)));
    QCOMPARE(producer.state(), Producer::Ready);
    const QString failed = QStringLiteral("Video source \"%1\" failed: ").arg(source);
    QVERIFY2(!log.texts(QtWarningMsg).filter(failed).filter("; trying again in 1000 ms").isEmpty(),
             qPrintable(log.texts(QtWarningMsg).join('\n')));

    LivePublisher publisher(port);
    QVERIFY(publisher.isPlaying());
    QTRY_COMPARE_WITH_TIMEOUT(producer.state(), Producer::Playing, 30000);
    QCOMPARE(producer.errorText(), QString());
    producer.stop();
}

void TestProducer::aStoppedPublisherIsReportedUntilFramesComeAgain()
{
    const int port = freeLoopbackPort();
    QVERIFY(port > 0);
    const QString source = QStringLiteral("zmq:tcp://127.0.0.1:%1").arg(port);
    Producer producer;
    producer.setStallTimeout(1500);
    producer.setSource(source);
    auto publisher = std::make_unique<LivePublisher>(port);
    QVERIFY(publisher->isPlaying());
    QVERIFY(producer.start());
    QTRY_COMPARE_WITH_TIMEOUT(producer.state(), Producer::Playing, 30000);
    // While frames come, longer than the time-out, nothing is reported.
    QTest::qWait(2500);
    QCOMPARE(producer.state(), Producer::Playing);
    QCOMPARE(producer.errorText(), QString());

    LogCapture log;
    publisher.reset();
    QTRY_COMPARE_WITH_TIMEOUT(producer.state(), Producer::Ready, 6000);
    QVERIFY2(producer.errorText().startsWith(QStringLiteral("Source stopped: no new picture for ")),
             qPrintable(producer.errorText()));
    QCOMPARE(
        log.countContaining(QtWarningMsg, QStringLiteral("Video source \"%1\" stopped: no frame for ").arg(source)), 1);

    // ZeroMQ connects to the publisher once it is back; its first frame clears the report.
    publisher = std::make_unique<LivePublisher>(port);
    QVERIFY(publisher->isPlaying());
    QTRY_COMPARE_WITH_TIMEOUT(producer.state(), Producer::Playing, 30000);
    QCOMPARE(producer.errorText(), QString());
    producer.stop();
}

int main(int argc, char **argv)
{
    Startup::initGStreamer(&argc, &argv);
    QGuiApplication app(argc, argv);
    TestProducer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_producer.moc"

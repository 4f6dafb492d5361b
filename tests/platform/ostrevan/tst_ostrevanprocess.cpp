// The streaming server as a program: what it logs, how it follows file changes, how it ends.

#include "objectsfilewriter.h"
#include "serverrun.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>

#include <memory>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

ObjectsFileRows site()
{
    ObjectsFileRows rows;
    rows.gateways = {{QStringLiteral("GW-1"), true}, {QStringLiteral("GW-2"), false}};
    StreamFileRow s1;
    s1.serialGateway = QStringLiteral("GW-1");
    s1.serial = QStringLiteral("CAM-1");
    s1.url = QStringLiteral("testvideo:");
    StreamFileRow s2 = s1;
    s2.serialGateway = QStringLiteral("GW-2");
    s2.serial = QStringLiteral("CAM-2");
    rows.streams = {s1, s2};
    rows.views = {{QStringLiteral("CAM-1"), QStringLiteral("Front door"), 0, 10, 20, 60, true},
                  {QStringLiteral("CAM-1"), QStringLiteral("Hidden"), 0, 0, 0, 60, false},
                  {QStringLiteral("CAM-2"), QStringLiteral("Other gateway"), 0, 0, 0, 60, true}};
    return rows;
}

} // namespace

class TstOstrevanProcess : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void logsEachServedViewAndRunsUntilTerminated()
    {
        const QString file = m_dir.filePath(QStringLiteral("run.data"));
        QVERIFY(ObjectsFileWriter::write(file, site()));
        ServerRun run(QStringList{file} + ServerRun::testOptions());
        QVERIFY2(run.waitFor(QStringLiteral("Serving view \"Front door\" of stream CAM-1")), qPrintable(run.output()));
        QTest::qWait(500);
        QCOMPARE(run.process().state(), QProcess::Running);
        QVERIFY(!run.output().contains(QStringLiteral("Serving view \"Hidden\"")));
        QVERIFY(!run.output().contains(QStringLiteral("Serving view \"Other gateway\"")));
        QCOMPARE(run.output().count(QStringLiteral("Serving view")), 1);

        run.process().terminate();
        QVERIFY(run.process().waitForFinished(10000));
        QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process().exitCode(), 0);
    }

    void followsChangesOfTheFile()
    {
        const QString file = m_dir.filePath(QStringLiteral("change.data"));
        ObjectsFileRows rows = site();
        QVERIFY(ObjectsFileWriter::write(file, rows));
        ServerRun run(QStringList{file} + ServerRun::testOptions());
        QVERIFY2(run.waitFor(QStringLiteral("Serving view \"Front door\"")), qPrintable(run.output()));

        // A view switched on, another one added, the first one turned.
        rows.views[1].isActive = true;
        rows.views[0].pan = 45;
        rows.views.append({QStringLiteral("CAM-1"), QStringLiteral("Café terrasse"), 0, 0, 90, 45, true});
        int from = run.outputSize();
        QVERIFY(ObjectsFileWriter::write(file, rows));
        QVERIFY2(run.waitFor(QStringLiteral("Serving view \"Café terrasse\""), 10000, from), qPrintable(run.output()));
        QVERIFY2(run.waitFor(QStringLiteral("Serving view \"Hidden\""), 10000, from), qPrintable(run.output()));
        QVERIFY2(run.waitFor(QStringLiteral("Updated view \"Front door\""), 10000, from), qPrintable(run.output()));

        // The gateway switched off: all its views go.
        rows.gateways[0].isActive = false;
        from = run.outputSize();
        QVERIFY(ObjectsFileWriter::write(file, rows));
        QVERIFY2(run.waitFor(QStringLiteral("No active views to serve"), 10000, from), qPrintable(run.output()));
        const QString tail = run.output().mid(from);
        QCOMPARE(tail.count(QStringLiteral("Removed view")), 3);

        // A broken file keeps what is served and the server running.
        from = run.outputSize();
        QVERIFY(ObjectsFileWriter::execOn(file, "DROP TABLE views"));
        QVERIFY2(run.waitFor(QStringLiteral("keeping the current views"), 10000, from), qPrintable(run.output()));
        QCOMPARE(run.process().state(), QProcess::Running);
    }

    // A site keeps far more views than it serves: the inactive ones are counted, not listed.
    void summarisesTheInactiveViewsInOneLine()
    {
        const QString file = m_dir.filePath(QStringLiteral("many.data"));
        QVERIFY(ObjectsFileWriter::write(file, site()));
        QVERIFY(ObjectsFileWriter::execOn(
            file, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                  "INSERT INTO views(serialStream, name, roll, tilt, pan, zoom, isActive) "
                  "SELECT 'CAM-1', 'Stored ' || i, 0, 0, 0, 60, 0 FROM n"));
        ServerRun run(QStringList{file} + ServerRun::testOptions());
        QVERIFY2(run.waitFor(QStringLiteral("Serving view \"Front door\""), 30000),
                 qPrintable(run.output().left(4000)));
        QTest::qWait(500);
        const QString out = run.output();
        QVERIFY2(out.contains(QStringLiteral("200001 views are not active")), qPrintable(out.left(4000)));
        QVERIFY2(out.count(QLatin1Char('\n')) < 30, qPrintable(out.left(4000)));
    }

    void logsSourceAddressesWithoutTheirPassword_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("masked");
        QTest::newRow("camera") << "rtsp:rtsp://admin:S3cret-pw@127.0.0.1:9/cam1"
                                << "S3cret-pw"
                                << "rtsp:rtsp://admin:***@127.0.0.1:9/cam1";
        QTest::newRow("unencoded @ and : in the password") << "rtsp:rtsp://op:p@ss:w0rd@127.0.0.1:9/x?q=a@b"
                                                           << "p@ss:w0rd"
                                                           << "rtsp:rtsp://op:***@127.0.0.1:9/x?q=a@b";
        QTest::newRow("URI") << "uri:http://viewer:Geheim@127.0.0.1:9/a.ts"
                             << "Geheim"
                             << "uri:http://viewer:***@127.0.0.1:9/a.ts";
    }

    // The view's line, the source's lines and its failures (nothing listens there) all name the
    // source, none with its password.
    void logsSourceAddressesWithoutTheirPassword()
    {
        QFETCH(QString, source);
        QFETCH(QString, secret);
        QFETCH(QString, masked);
        const QString file = m_dir.filePath(QStringLiteral("secret.data"));
        ObjectsFileRows rows = site();
        rows.streams[0].url = source;
        QVERIFY(ObjectsFileWriter::write(file, rows));
        ServerRun run(QStringList{file} + ServerRun::testOptions());
        QVERIFY2(run.waitFor(QStringLiteral("trying again")), qPrintable(run.output()));
        QVERIFY2(run.output().contains(QStringLiteral("source ") + masked), qPrintable(run.output()));
        QVERIFY2(run.output().contains(QStringLiteral("from ") + masked), qPrintable(run.output()));
        QVERIFY2(!run.output().contains(secret), qPrintable(run.output()));
    }

    void reReadsTheFileAtOnceOnSighup()
    {
        const QString file = m_dir.filePath(QStringLiteral("hup.data"));
        ObjectsFileRows rows = site();
        QVERIFY(ObjectsFileWriter::write(file, rows));
        ServerRun run(QStringList{file} + ServerRun::testOptions());
        QVERIFY2(run.waitFor(QStringLiteral("Serving view \"Front door\"")), qPrintable(run.output()));

        // A change that the file watcher cannot tell: same size and modification time, put in place
        // by one rename, so that the file never shows another size or time in between.
        const QDateTime modified = QFileInfo(file).lastModified();
        const qint64 size = QFileInfo(file).size();
        const QString changed = file + QStringLiteral(".new");
        rows.views[0].name = QStringLiteral("Rear door!");
        QVERIFY(ObjectsFileWriter::write(changed, rows));
        {
            QFile f(changed);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        QCOMPARE(QFileInfo(changed).size(), size);
        QCOMPARE(std::rename(QFile::encodeName(changed).constData(), QFile::encodeName(file).constData()), 0);
        QTest::qWait(1500);
        QVERIFY2(!run.output().contains(QStringLiteral("Rear door!")), qPrintable(run.output()));

        const int from = run.outputSize();
        QCOMPARE(::kill(pid_t(run.process().processId()), SIGHUP), 0);
        QVERIFY2(run.waitFor(QStringLiteral("Serving view \"Rear door!\""), 10000, from), qPrintable(run.output()));
        QVERIFY2(run.output().mid(from).contains(QStringLiteral("Removed view \"Front door\"")),
                 qPrintable(run.output()));
        QCOMPARE(run.process().state(), QProcess::Running);
    }

    // The line is an htdigest line: md5 of "USER:REALM:PASSWORD", what an RTSP client's Digest answer
    // is computed from; the password itself appears nowhere.
    void hashPasswordWritesAUsersFileLine()
    {
        QProcess hash;
        hash.start(QStringLiteral(OSTREVAN_PROGRAM), {QStringLiteral("--hash-password"), QStringLiteral("alice")});
        QVERIFY(hash.waitForStarted(5000));
        hash.write("S3cret pw\n");
        hash.closeWriteChannel();
        QVERIFY(hash.waitForFinished(10000));
        QCOMPARE(hash.exitCode(), 0);
        const QByteArray line = hash.readAllStandardOutput().trimmed();
        QCOMPARE(line, "alice:ostrevan:" +
                           QCryptographicHash::hash("alice:ostrevan:S3cret pw", QCryptographicHash::Md5).toHex());
        QVERIFY(!hash.readAllStandardError().contains("S3cret"));
    }

    void aUsersFileIsCheckedAtStart_data()
    {
        const QString alice = QStringLiteral("alice:ostrevan:%1\n")
                                  .arg(QString::fromLatin1(
                                      QCryptographicHash::hash("alice:ostrevan:pw", QCryptographicHash::Md5).toHex()));
        QTest::addColumn<QString>("content"); // empty: no users file
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("starts");
        QTest::newRow("none: said loudly, once")
            << QString() << 0 << "NO ACCESS CONTROL: anyone who can reach 127.0.0.1 port" << true;
        QTest::newRow("owner only") << alice << 0600 << "Clients must sign in as one of the 1 users" << true;
        QTest::newRow("group reads") << QStringLiteral("# viewers\n\n") + alice << 0640 << "one of the 1 users" << true;
        QTest::newRow("others read") << alice << 0644 << "has mode 0644" << false;
        QTest::newRow("group writes") << alice << 0660 << "has mode 0660" << false;
        QTest::newRow("a plain password") << "alice:ostrevan:pw\n" << 0600 << "line 1: the hash is not" << false;
        QTest::newRow("another realm") << alice + QStringLiteral("bob:elsewhere:0123456789abcdef0123456789abcdef\n")
                                       << 0600 << "line 2: the realm is \"elsewhere\"" << false;
        QTest::newRow("a user twice") << alice + alice << 0600 << "user alice is listed twice" << false;
    }

    // A file that others could read, or that is not one of hashes, stops the server before it serves.
    void aUsersFileIsCheckedAtStart()
    {
        QFETCH(QString, content);
        QFETCH(int, mode);
        QFETCH(QString, message);
        QFETCH(bool, starts);
        const QString file = m_dir.filePath(QStringLiteral("users.data"));
        QVERIFY(ObjectsFileWriter::write(file, site()));
        QStringList arguments = QStringList{file} + ServerRun::testOptions();
        if (!content.isEmpty()) {
            const QString users = m_dir.filePath(QStringLiteral("users-%1").arg(QTest::currentDataTag()));
            QFile f(users);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content.toUtf8());
            f.close();
            QCOMPARE(::chmod(QFile::encodeName(users).constData(), mode_t(mode)), 0);
            arguments << QStringLiteral("--users") << users;
        }
        ServerRun run(arguments);
        if (starts) {
            QVERIFY2(run.waitFor(QStringLiteral("Serving view \"Front door\"")), qPrintable(run.output()));
            QCOMPARE(run.output().count(message), 1);
        } else {
            QVERIFY(run.process().waitForFinished(10000));
            QVERIFY(run.process().exitCode() != 0);
            QVERIFY2(run.output().contains(message), qPrintable(run.output()));
            QVERIFY(!run.output().contains(QStringLiteral("Serving view")));
        }
    }

    void underSystemdLinesCarryTheirLevel_data()
    {
        QTest::addColumn<bool>("journal");
        QTest::newRow("standard error is the journal") << true;
        QTest::newRow("the journal's variable inherited, output elsewhere") << false;
    }

    // A headless start in automatic mode (no display, no XDG_RUNTIME_DIR: a service) logs no error;
    // when standard error is the journal stream that systemd names, each line starts with its level.
    void underSystemdLinesCarryTheirLevel()
    {
        QFETCH(bool, journal);
        const QString file = m_dir.filePath(QStringLiteral("journal.data"));
        QVERIFY(ObjectsFileWriter::write(file, site()));
        QStringList options = ServerRun::testOptions();
        options[options.indexOf(QStringLiteral("cpu"))] = QStringLiteral("auto");
        // The shell names its own standard error, which the server inherits, as systemd would.
        const QString stream = journal ? QStringLiteral("$(stat -L -c %d:%i /proc/self/fd/2)") : QStringLiteral("1:1");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "GST_GL_WINDOW"})
            env.remove(QString::fromLatin1(name));
        ServerRun run(QStringList{QStringLiteral("-c"),
                                  QStringLiteral("JOURNAL_STREAM=%1 exec \"$0\" \"$@\"").arg(stream),
                                  QStringLiteral(OSTREVAN_PROGRAM), file} +
                          options,
                      QStringLiteral("/bin/sh"), env);
        QVERIFY2(run.waitFor(QStringLiteral("Serving view \"Front door\""), 30000), qPrintable(run.output()));
        const QStringList lines = run.output().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        static const QRegularExpression level(QStringLiteral("^<[0-7]>"));
        for (const QString &line : lines) {
            QCOMPARE(level.match(line).hasMatch(), journal);
            QVERIFY2(!line.contains(QStringLiteral("error"), Qt::CaseInsensitive) &&
                         !line.contains(QStringLiteral("fail"), Qt::CaseInsensitive) &&
                         !line.startsWith(QStringLiteral("<3>")),
                     qPrintable(run.output()));
        }
        const QString prefix = journal ? QStringLiteral("<6>") : QString();
        QVERIFY2(lines.contains(prefix + QStringLiteral("Read %1: 2 gateways, 2 streams, 3 views").arg(file)),
                 qPrintable(run.output()));
        QVERIFY2(
            run.output().contains((journal ? QStringLiteral("<4>") : QString()) + QStringLiteral("NO ACCESS CONTROL")),
            qPrintable(run.output()));
    }

    void servesOnlyItsShareOfTheFile_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("serves");
        QTest::newRow("its gateway") << QStringList{QStringLiteral("--gateways"), QStringLiteral("GW-9,GW-1")} << true;
        QTest::newRow("another gateway") << QStringList{QStringLiteral("--gateways"), QStringLiteral("GW-9")} << false;
        // FNV-1a("CAM-1") = 0xed080c26, even; FNV-1a("CAM-2") odd.
        QTest::newRow("share 1/2") << QStringList{QStringLiteral("--share"), QStringLiteral("1/2")} << true;
        QTest::newRow("share 2/2") << QStringList{QStringLiteral("--share"), QStringLiteral("2/2")} << false;
    }

    void servesOnlyItsShareOfTheFile()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, serves);
        const QString file = m_dir.filePath(QStringLiteral("share.data"));
        QVERIFY(ObjectsFileWriter::write(file, site()));
        ServerRun run(QStringList{file} + options + ServerRun::testOptions());
        QVERIFY2(run.waitFor(serves ? QStringLiteral("Serving view \"Front door\"")
                                    : QStringLiteral("No active views to serve")),
                 qPrintable(run.output()));
        // CAM-2 (gateway GW-2, FNV-1a odd) is outside every one of these shares.
        QVERIFY2(run.output().contains(QStringLiteral("streams are outside this server's share")),
                 qPrintable(run.output()));
        QCOMPARE(run.output().contains(QStringLiteral("Serving view")), serves);
    }

    void refusesAMissingOrInvalidFileWithNonZeroExit_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing"
                                 << "does not exist";
        QTest::newRow("not a database") << "garbage"
                                        << "not a database";
        QTest::newRow("no tables") << "empty"
                                   << "gateways";
        QTest::newRow("written by a newer Quillon") << "newer"
                                                    << "written by a newer Quillon (file format 99";
    }

    void refusesAMissingOrInvalidFileWithNonZeroExit()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString file = m_dir.filePath(QStringLiteral("refused-") + kind + QStringLiteral(".data"));
        if (kind == "garbage") {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("this is not SQLite\n");
        } else if (kind == "empty") {
            QVERIFY(ObjectsFileWriter::execOn(file, "CREATE TABLE unrelated (a INTEGER)"));
        } else if (kind == "newer") {
            ObjectsFileRows rows = site();
            rows.userVersion = 99;
            QVERIFY(ObjectsFileWriter::write(file, rows));
        }
        QByteArray before;
        if (QFile f(file); f.open(QIODevice::ReadOnly))
            before = f.readAll();
        ServerRun run(QStringList{file} + ServerRun::testOptions());
        QVERIFY(run.process().waitForFinished(10000));
        QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
        QVERIFY(run.process().exitCode() != 0);
        const QString out = run.output();
        QVERIFY2(out.contains(file) && out.contains(reason), qPrintable(out));
        if (kind == "missing") {
            QVERIFY(!QFile::exists(file));
        } else {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
        }
    }

    void aPortInUseEndsTheServerWithAMessage()
    {
        const QString file = m_dir.filePath(QStringLiteral("port.data"));
        QVERIFY(ObjectsFileWriter::write(file, site()));
        ServerRun first(QStringList{file} + ServerRun::testOptions());
        const int port = first.waitForPort();
        QVERIFY2(port > 0, qPrintable(first.output()));
        QStringList arguments = QStringList{file} + ServerRun::testOptions();
        arguments[arguments.indexOf(QStringLiteral("--port")) + 1] = QString::number(port);
        ServerRun second(arguments);
        QVERIFY(second.process().waitForFinished(15000));
        QVERIFY(second.process().exitCode() != 0);
        QVERIFY2(second.output().contains(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port)),
                 qPrintable(second.output()));
        QCOMPARE(first.process().state(), QProcess::Running);
    }

    void readsObjectsDataBesideItselfByDefault()
    {
        // A copy of the program in a directory of its own, with objects.data beside it.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString program = home.filePath(QStringLiteral("ostrevan"));
        QVERIFY(QFile::copy(QStringLiteral(OSTREVAN_PROGRAM), program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        {
            ServerRun run(ServerRun::testOptions(), program);
            QVERIFY(run.process().waitForFinished(10000));
            QVERIFY(run.process().exitCode() != 0);
            QVERIFY2(run.output().contains(home.filePath(QStringLiteral("objects.data"))), qPrintable(run.output()));
        }
        QVERIFY(ObjectsFileWriter::write(home.filePath(QStringLiteral("objects.data")), site()));
        ServerRun run(ServerRun::testOptions(), program);
        QVERIFY2(run.waitFor(QStringLiteral("Serving view \"Front door\"")), qPrintable(run.output()));
    }
};

QTEST_GUILESS_MAIN(TstOstrevanProcess)
#include "tst_ostrevanprocess.moc"

#include "objectfactory.h"
#include "platform/ostrevan/serverrun.h"
#include "repo/localdatabase.h"
#include "repo/objectsschema.h"
#include "repo/objview.h"
#include "repo/repobjviews.h"
#include "repo/repoobjects.h"
#include "support/logcapture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A second, independent connection to the file, to check what is really on disk.
class FileInspector
{
public:
    explicit FileInspector(const QString &path) : m_name(QStringLiteral("inspect-%1").arg(++s_count))
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(path);
        m_db.open();
    }
    ~FileInspector()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    QList<QVariantList> rows(const QString &sql)
    {
        QList<QVariantList> result;
        QSqlQuery query(m_db);
        if (!query.exec(sql))
            return {{QStringLiteral("FAILED: ") + sql}};
        while (query.next()) {
            QVariantList row;
            for (int i = 0; i < query.record().count(); ++i)
                row << query.value(i);
            result << row;
        }
        return result;
    }
    QVariant value(const QString &sql) { return rows(sql).value(0).value(0); }
    bool exec(const QString &sql) { return QSqlQuery(m_db).exec(sql); }

private:
    static inline int s_count = 0;
    QString m_name;
    QSqlDatabase m_db;
};

// The three singletons the database works with, on a file in a fresh directory.
struct Site
{
    QTemporaryDir dir;
    RepoObjects objects;
    RepoObjViews views;
    LocalDatabase database;
    std::shared_ptr<Object> gateway, fisheye, bare;

    Site() { database.setDataPath(path()); }
    QString path() const { return dir.filePath(QStringLiteral("objects.data")); }

    // One gateway with a fisheye stream and a stream that has no source string.
    void fill()
    {
        gateway = makeGateway("100", "GW-1", "10.0.0.1", 8080);
        fisheye = makeStream("101", gateway, "S-1");
        fisheye->setSourceUrl("zmq:tcp://10.0.0.1:5555");
        fisheye->setIsFisheye(true);
        fisheye->setCenterX(512);
        fisheye->setCenterY(384);
        fisheye->setRadius(500);
        fisheye->setFov(185.25f);
        fisheye->setIsActive(false);
        bare = makeStream("102", gateway, "S-2");
        objects.setObjects({gateway, fisheye, bare});
    }
};

struct ChildResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

// The file's format version as the sqlite3 tool reads it, independent of Qt's driver.
QString userVersion(const QString &path)
{
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), {path, QStringLiteral("PRAGMA user_version;")});
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(tool.readAllStandardError());
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

ChildResult runChild(const QStringList &args, int timeoutMs = 20000)
{
    QProcess child;
    child.start(QStringLiteral(QUILLON_DB_CHILD), args);
    ChildResult result;
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished(1000);
        return result;
    }
    result.exitCode = child.exitCode();
    result.out = QString::fromUtf8(child.readAllStandardOutput());
    result.err = QString::fromUtf8(child.readAllStandardError());
    return result;
}

const QString kCreateGateways = QStringLiteral("CREATE TABLE gateways (id INTEGER PRIMARY KEY AUTOINCREMENT, serial "
                                               "TEXT,host TEXT,port INTEGER,isActive INTEGER)");
const QString kCreateStreams = QStringLiteral(
    "CREATE TABLE streams (id INTEGER PRIMARY KEY AUTOINCREMENT, serialGateway TEXT,serial TEXT,url TEXT,isFisheye "
    "INTEGER,centerX REAL,centerY REAL,radius REAL,fov REAL,isActive INTEGER)");
const QString kCreateViews =
    QStringLiteral("CREATE TABLE views (id INTEGER PRIMARY KEY AUTOINCREMENT, serialStream TEXT, name TEXT, roll "
                   "REAL, tilt REAL, pan REAL, zoom REAL, isActive INTEGER)");
const QString kCreateStreamLens =
    QStringLiteral("CREATE TABLE streamLens (serial TEXT PRIMARY KEY NOT NULL, mount TEXT NOT NULL DEFAULT 'wall', "
                   "projection TEXT NOT NULL DEFAULT 'equidistant')");
const QString kCreateViewLayouts =
    QStringLiteral("CREATE TABLE viewLayouts (serialStream TEXT NOT NULL, name TEXT NOT NULL, mode TEXT NOT NULL, "
                   "layout TEXT NOT NULL, isActive INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (serialStream, name))");

} // namespace

class TestLocalDatabase : public QObject
{
    Q_OBJECT

private slots:
    void aFirstOpenCreatesTheThreeTablesAndOurOwn()
    {
        Site site;
        LogCapture log;
        QVERIFY(!QFile::exists(site.path()));
        QVERIFY(site.database.open());
        QVERIFY(QFile::exists(site.path()));
        QVERIFY(log.contains(QtDebugMsg, QStringLiteral("dataPath:  \"%1\"").arg(site.path())));
        QVERIFY(log.contains(QtInfoMsg, "Loaded 0 gateways"));
        QVERIFY(log.contains(QtInfoMsg, "Loaded 0 streams"));
        QVERIFY(log.contains(QtInfoMsg, "Loaded 0 views"));
        QVERIFY(log.texts(QtWarningMsg).isEmpty());

        FileInspector file(site.path());
        const QList<QVariantList> schema = file.rows("SELECT type, name, ifnull(sql, '') FROM sqlite_master ORDER BY name");
        // sqlite_sequence is SQLite's own bookkeeping for AUTOINCREMENT, the index that of the primary key.
        QCOMPARE(schema, (QList<QVariantList>{{"table", "gateways", kCreateGateways},
                                              {"index", "sqlite_autoindex_streamLens_1", ""},
                                              {"index", "sqlite_autoindex_viewLayouts_1", ""},
                                              {"table", "sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"},
                                              {"table", "streamLens", kCreateStreamLens},
                                              {"table", "streams", kCreateStreams},
                                              {"table", "viewLayouts", kCreateViewLayouts},
                                              {"table", "views", kCreateViews}}));
        QCOMPARE(file.value("SELECT count(*) FROM gateways").toInt(), 0);
        QCOMPARE(userVersion(site.path()), QStringLiteral("3"));

        // Opening again keeps the file and replaces the connection quietly.
        QVERIFY(site.database.open());
        QVERIFY(log.texts(QtWarningMsg).isEmpty());
    }

    void savingWritesExactColumnValues()
    {
        Site site;
        QVERIFY(site.database.open());
        site.fill();
        QVERIFY(site.views.appendView("Entrance", "S-1", 1.5f, -20.25f, 90.0f, 2.0f));
        site.views.setData(site.views.index(0, 0), true, RepoObjViews::ViewIsActiveRole);
        site.fisheye->setMount("ceiling");
        site.fisheye->setProjection("equisolid");
        // A panorama goes into a table of our own only: another reader of the views table would serve it as
        // a perspective view.
        QVERIFY(site.views.appendView("Ring", "S-1", 0, 0, 0, 90));
        QVERIFY(site.views.setViewLayout("S-1", "Ring", "panorama",
                                         {{"azimuth", -180}, {"upper", 10}, {"lower", -75.5}}));
        QVERIFY(!site.views.setViewLayout("S-1", "Ring", "spiral", {}));
        QVERIFY(!site.views.setViewLayout("S-1", "Ring", "quad", {{"quad", QVariantList{1, 2}}}));
        LogCapture log;
        QVERIFY(site.database.save());
        QCOMPARE(log.texts(QtInfoMsg), QStringList({"Gateways saved", "Streams saved", "Stream lenses saved",
                                                    "Views saved", "View layouts saved"}));
        QCOMPARE(userVersion(site.path()), QStringLiteral("3"));

        FileInspector file(site.path());
        QCOMPARE(file.rows("SELECT serial, host, port, typeof(port), isActive, typeof(isActive) FROM gateways"),
                 (QList<QVariantList>{{"GW-1", "10.0.0.1", 8080, "integer", 1, "integer"}}));
        // The stream without a source string is not written; lens values are reals.
        QCOMPARE(file.rows("SELECT serialGateway, serial, url, isFisheye, centerX, typeof(centerX), centerY, radius, "
                           "fov, isActive FROM streams"),
                 (QList<QVariantList>{
                     {"GW-1", "S-1", "zmq:tcp://10.0.0.1:5555", 1, 512.0, "real", 384.0, 500.0, 185.25, 0}}));
        QCOMPARE(file.rows("SELECT serialStream, name, roll, tilt, pan, zoom, isActive, typeof(roll) FROM views"),
                 (QList<QVariantList>{{"S-1", "Entrance", 1.5, -20.25, 90.0, 2.0, 1, "real"}}));
        QCOMPARE(file.rows("SELECT serial, mount, projection FROM streamLens"),
                 (QList<QVariantList>{{"S-1", "ceiling", "equisolid"}}));
        QCOMPARE(file.rows("SELECT serialStream, name, mode, json_extract(layout, '$.azimuth'), "
                           "json_extract(layout, '$.lower'), json_array_length(layout, '$.quad'), isActive "
                           "FROM viewLayouts"),
                 (QList<QVariantList>{{"S-1", "Ring", "panorama", -180, -75.5, 4, 0}}));

        // And back, with the mode and the layout.
        QVERIFY(site.database.open());
        const auto ring = site.database.viewInfos().value({"S-1", "Ring"});
        QVERIFY(ring);
        QCOMPARE(ring->mode, QString("panorama"));
        RepoObjViews restored;
        QCOMPARE(restored.appendViews(site.database.orderedViewInfos()), 2);
        QCOMPARE(restored.viewOf("S-1", "Ring").value("layout").toMap().value("upper").toFloat(), 10.0f);
        QCOMPARE(site.database.streamInfos().value("S-1")->projection, QString("equisolid"));
    }

    void loadingReadsTheRowsBackWithWholeLensValues()
    {
        Site site;
        QVERIFY(site.database.open());
        site.fill();
        site.fisheye->setMount("floor");
        QVERIFY(site.views.appendView("Door", "S-1", 0.5f, 1.0f, 2.0f, 3.0f));
        QVERIFY(site.database.save());
        {
            FileInspector file(site.path());
            QVERIFY(file.exec("INSERT INTO streams(serialGateway, serial, url, isFisheye, centerX, centerY, radius, "
                              "fov, isActive) VALUES('GW-1', 'S-9', 'uri:', 0, 511.9, -3.7, 0.99, 90.5, 1)"));
        }
        LogCapture log;
        QVERIFY(site.database.open());
        QCOMPARE(log.texts(QtInfoMsg), QStringList({"Loaded 1 gateways", "Loaded 2 streams", "Loaded 1 views"}));

        const auto gw = site.database.gatewayInfos().value("GW-1");
        QVERIFY(gw);
        QCOMPARE(gw->host, QString("10.0.0.1"));
        QCOMPARE(gw->port, 8080);
        QCOMPARE(gw->isActive, true);
        const auto s1 = site.database.streamInfos().value("S-1");
        QVERIFY(s1);
        QCOMPARE(s1->serialGateway, QString("GW-1"));
        QCOMPARE(s1->url, QString("zmq:tcp://10.0.0.1:5555"));
        QCOMPARE(s1->isFisheye, true);
        QCOMPARE(s1->centerX, 512);
        QCOMPARE(s1->centerY, 384);
        QCOMPARE(s1->radius, 500);
        QCOMPARE(s1->fov, 185.25f);
        QCOMPARE(s1->isActive, false);
        QCOMPARE(s1->mount, QString("floor"));
        // A real written by another program rounds to the nearest pixel; a stream without a row of
        // Quillon's own hangs on a wall.
        const auto s9 = site.database.streamInfos().value("S-9");
        QVERIFY(s9);
        QCOMPARE(s9->centerX, 512);
        QCOMPARE(s9->centerY, -4);
        QCOMPARE(s9->radius, 1);
        QCOMPARE(s9->mount, QString("wall"));
        const auto view = site.database.viewInfos().value({"S-1", "Door"});
        QVERIFY(view);
        QCOMPARE(view->roll, 0.5f);
        QCOMPARE(view->zoom, 3.0f);
        QCOMPARE(view->isActive, false);
    }

    void viewsOfTheSameNameOnTwoStreamsSurviveARestart()
    {
        Site site;
        QVERIFY(site.database.open());
        site.fill();
        QVERIFY(site.views.appendView("Entrance", "S-1", 1, 0, 0, 1));
        QVERIFY(site.views.appendView("Entrance", "S-2", 2, 0, 0, 1));
        QVERIFY(site.views.appendView("Yard", "S-1", 3, 0, 0, 1));
        QVERIFY(site.database.save());

        QVERIFY(site.database.open());
        QCOMPARE(site.database.viewInfos().size(), 3);
        const auto restored = site.database.orderedViewInfos();
        QCOMPARE(restored.size(), 3);
        QCOMPARE(restored.at(0)->serialStream, QString("S-1"));
        QCOMPARE(restored.at(1)->serialStream, QString("S-2"));
        QCOMPARE(restored.at(1)->roll, 2.0f);
        QCOMPARE(restored.at(2)->name, QString("Yard"));

        // Restore them into a fresh view list, as after a restart, and save again.
        RepoObjViews fresh;
        for (const auto &info : restored)
            QVERIFY(fresh.appendView(info->name, info->serialStream, info->roll, info->tilt, info->pan, info->zoom));
        QVERIFY(site.database.save());
        FileInspector file(site.path());
        QCOMPARE(file.rows("SELECT serialStream, name FROM views ORDER BY id"),
                 (QList<QVariantList>{{"S-1", "Entrance"}, {"S-2", "Entrance"}, {"S-1", "Yard"}}));
    }

    void aSaveEmptiesTheRecordSetsAndAssignsNewIds()
    {
        Site site;
        QVERIFY(site.database.open());
        site.fill();
        QVERIFY(site.views.appendView("V", "S-1", 0, 0, 0, 0));
        QVERIFY(site.database.save());
        QVERIFY(site.database.open());
        QCOMPARE(site.database.gatewayInfos().size(), 1);
        QCOMPARE(site.database.streamInfos().size(), 1);
        QCOMPARE(site.database.viewInfos().size(), 1);

        QVariantList firstIds;
        {
            FileInspector file(site.path());
            for (const char *table : {"gateways", "streams", "views"})
                firstIds << file.value(QStringLiteral("SELECT id FROM %1").arg(QLatin1String(table)));
        }
        QVERIFY(site.database.save());
        QVERIFY(site.database.gatewayInfos().isEmpty());
        QVERIFY(site.database.streamInfos().isEmpty());
        QVERIFY(site.database.viewInfos().isEmpty());
        QVERIFY(site.database.orderedViewInfos().isEmpty());

        FileInspector file(site.path());
        int i = 0;
        for (const char *table : {"gateways", "streams", "views"}) {
            const QList<QVariantList> ids = file.rows(QStringLiteral("SELECT id FROM %1").arg(QLatin1String(table)));
            QCOMPARE(ids.size(), 1);
            QVERIFY2(ids.at(0).at(0).toLongLong() > firstIds.at(i++).toLongLong(), table);
        }
    }

    // The report of the refused insert names the statement, the row's values and the driver's
    // error, but never a source string: it may hold a camera's password.
    void aFailingInsertKeepsThePreviousRowsAndIsReported_data()
    {
        QTest::addColumn<QString>("refuse");
        QTest::addColumn<QString>("insert");
        QTest::addColumn<QString>("values");
        QTest::newRow("a view") << "views WHEN NEW.name = 'Bad'" << ObjectsSchema::kInsertView
                                << "serialStream=S-1, name=Bad, roll=0, tilt=0, pan=0, zoom=0, isActive=false";
        QTest::newRow("a stream with a password")
            << "streams WHEN NEW.serial = 'S-3'" << ObjectsSchema::kInsertStream
            << "serialGateway=GW-2, serial=S-3, url=(not shown), isFisheye=false, "
               "centerX=0, centerY=0, radius=0, fov=0, isActive=true";
    }

    void aFailingInsertKeepsThePreviousRowsAndIsReported()
    {
        QFETCH(QString, refuse);
        QFETCH(QString, insert);
        QFETCH(QString, values);
        Site site;
        QVERIFY(site.database.open());
        site.fill();
        QVERIFY(site.views.appendView("Old", "S-1", 0, 0, 0, 0));
        QVERIFY(site.database.save());
        QVERIFY(site.database.open());
        {
            FileInspector file(site.path());
            QVERIFY(file.exec("CREATE TRIGGER refuse BEFORE INSERT ON " + refuse +
                              " BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
        }
        // New content: another gateway with a stream, and a view.
        auto other = makeGateway("200", "GW-2", "10.0.0.2", 9090);
        auto stream = makeStream("201", other, "S-3");
        stream->setSourceUrl("rtsp:rtsp://admin:hunter2@10.0.0.2/live");
        site.objects.setObjects({other, stream});
        QVERIFY(site.views.appendView("Bad", "S-1", 0, 0, 0, 0));

        LogCapture log;
        QVERIFY(!site.database.save());
        const QStringList warnings = log.texts(QtWarningMsg);
        const int at = warnings.indexOf("At: bool LocalDatabase::save()");
        QVERIFY(at >= 0);
        QCOMPARE(warnings.mid(at + 1, 2), (QStringList{"  SQL: " + insert, "  Values: " + values}));
        QVERIFY(warnings.value(at + 3).startsWith("  Error: "));
        QVERIFY(warnings.value(at + 3).contains("refused by test"));
        QVERIFY(log.texts().filter("hunter2").isEmpty());

        FileInspector file(site.path());
        QCOMPARE(file.rows("SELECT serial FROM gateways"), (QList<QVariantList>{{"GW-1"}}));
        QCOMPARE(file.rows("SELECT serial FROM streams"), (QList<QVariantList>{{"S-1"}}));
        QCOMPARE(file.rows("SELECT name FROM views"), (QList<QVariantList>{{"Old"}}));
        // Not saved, so the loaded records are still there for the next import.
        QCOMPARE(site.database.gatewayInfos().size(), 1);
        QCOMPARE(site.database.viewInfos().size(), 1);
    }

    void aFileThatIsNotADatabaseIsLeftAlone()
    {
        Site site;
        QFile garbage(site.path());
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        const QByteArray content = QByteArray("this is the operator's shopping list, not a database\n").repeated(200);
        garbage.write(content);
        garbage.close();

        LogCapture log;
        QVERIFY(!site.database.open());
        const QStringList warnings = log.texts(QtWarningMsg);
        QVERIFY(warnings.contains("At: bool LocalDatabase::open()"));
        QVERIFY(warnings.contains("  SQL: CREATE TABLE IF NOT EXISTS gateways (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                  "serial TEXT,host TEXT,port INTEGER,isActive INTEGER)"));
        QVERIFY(!warnings.filter(QRegularExpression("^  Error: .*not a database")).isEmpty());
        QVERIFY(log.contains(QtDebugMsg, "Can't open database"));

        site.fill();
        QVERIFY(!site.database.save());
        QFile check(site.path());
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), content);
    }

    // A file from before the format version was kept, or of format 1 (no tables of Quillon's own), opens
    // as it is and gets the current version and Quillon's tables with its next save; a file of a newer
    // Quillon is neither read nor written.
    void fileFormatVersions_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("used");
        QTest::newRow("no version yet") << 0 << true;
        QTest::newRow("format 1") << 1 << true;
        QTest::newRow("format 2") << 2 << true;
        QTest::newRow("this version") << 3 << true;
        QTest::newRow("next version") << 4 << false;
        QTest::newRow("far newer") << 99 << false;
    }

    void fileFormatVersions()
    {
        QFETCH(int, version);
        QFETCH(bool, used);
        Site site;
        QVERIFY(site.database.open());
        site.fill();
        QVERIFY(site.views.appendView("Stored", "S-1", 0, 0, 0, 0));
        QVERIFY(site.database.save());
        {
            FileInspector file(site.path());
            QVERIFY(file.exec(QStringLiteral("PRAGMA user_version = %1").arg(version)));
            if (version < 3)
                QVERIFY(file.exec(QStringLiteral("DROP TABLE viewLayouts")));
            if (version < 2)
                QVERIFY(file.exec(QStringLiteral("DROP TABLE streamLens")));
            // Format 2 kept the mount alone.
            if (version == 2)
                QVERIFY(file.exec(QStringLiteral("DROP TABLE streamLens")) &&
                        file.exec(QStringLiteral("CREATE TABLE streamLens (serial TEXT PRIMARY KEY NOT NULL, mount "
                                                 "TEXT NOT NULL DEFAULT 'wall')")) &&
                        file.exec(QStringLiteral("INSERT INTO streamLens VALUES('S-1', 'ceiling')")));
        }
        QCOMPARE(userVersion(site.path()), QString::number(version));
        // An old time stamp, so that any write shows.
        const QDateTime stamp = QDateTime::currentDateTimeUtc().addDays(-1);
        QByteArray before;
        {
            QFile f(site.path());
            QVERIFY(f.open(QIODevice::ReadWrite));
            before = f.readAll();
            QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
        }

        LogCapture log;
        QCOMPARE(site.database.open(), used);
        QCOMPARE(site.database.isLoaded(), used);
        site.objects.setObjects({makeGateway("200", "GW-2", "10.0.0.2", 9090)});
        if (used) {
            QVERIFY(site.database.gatewayInfos().contains("GW-1"));
            QFile f(site.path());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
            QVERIFY(site.database.save());
            QCOMPARE(userVersion(site.path()), QStringLiteral("3"));
            FileInspector file(site.path());
            QCOMPARE(file.rows("SELECT serial FROM gateways"), (QList<QVariantList>{{"GW-2"}}));
            QCOMPARE(file.rows("SELECT count(*) FROM viewLayouts"), (QList<QVariantList>{{0}}));
            QCOMPARE(file.rows("SELECT count(*) FROM streamLens"), (QList<QVariantList>{{0}}));
            return;
        }
        const QString expected = QStringLiteral("objects.data was written by a newer Quillon (file format %1; this "
                                                "version reads up to 3); it is left as it is")
                                     .arg(version);
        QCOMPARE(site.database.lastError(), expected);
        QVERIFY(log.contains(QtWarningMsg, expected));
        QVERIFY(!site.database.save());
        QVERIFY(!site.database.saveInBackground());
        QFile f(site.path());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        QCOMPARE(QFileInfo(site.path()).lastModified().toUTC(), stamp);
        QCOMPARE(userVersion(site.path()), QString::number(version));
    }

    // A save in the middle of restoring a large site's views would replace the
    // views table by the part that is back; it is refused, and the next one,
    // once all are back, writes them all.
    void aSaveWhileViewsAreRestoredIsRefusedWithoutLoss()
    {
        Site site;
        QVERIFY(site.database.open());
        site.fill();
        const int total = RepoObjViews::kRestoreSlice * 2 + 1;
        QList<std::shared_ptr<ViewInfo>> saved;
        for (int i = 0; i < total; ++i) {
            auto info = std::make_shared<ViewInfo>();
            info->serialStream = QStringLiteral("S-1");
            info->name = QStringLiteral("View %1").arg(i);
            saved << info;
        }
        site.views.restoreViews(saved);
        QVERIFY(site.views.isRestoring());
        LogCapture log;
        QVERIFY(!site.database.save());
        QVERIFY(log.contains(QtWarningMsg, "At: bool LocalDatabase::save()"));
        QCOMPARE(FileInspector(site.path()).value("SELECT COUNT(*) FROM views").toInt(), 0);

        QTRY_VERIFY(!site.views.isRestoring());
        QVERIFY(site.database.save());
        QCOMPARE(FileInspector(site.path()).value("SELECT COUNT(*) FROM views").toInt(), total);
    }

    // The operator's changes to stored views reach the file at the next save, exactly: a renamed or
    // deleted view is gone from it, also when the import restores the rows read at start-up before
    // that save; a name the stream has already is refused.
    void storedViewEditsReachTheFile_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("newName");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QList<QVariantList>>("rows");
        const QVariantList door{"S-1", "Door", 1.0, 2.0, 3.0, 4.0, 1};
        const QVariantList yard{"S-1", "Yard", 0.0, 0.0, 0.0, 60.0, 0};
        const QVariantList other{"S-2", "Door", 0.0, 0.0, 0.0, 30.0, 0};
        QTest::newRow("edit") << "update"
                              << "Door"
                              << "Door" << true
                              << QList<QVariantList>{{"S-1", "Door", 1.0, 2.0, 45.0, 4.0, 1}, yard, other};
        QTest::newRow("rename") << "update"
                                << "Door"
                                << "Gate" << true
                                << QList<QVariantList>{{"S-1", "Gate", 1.0, 2.0, 45.0, 4.0, 1}, yard, other};
        QTest::newRow("rename onto a taken name") << "update"
                                                  << "Door"
                                                  << "Yard" << false << QList<QVariantList>{door, yard, other};
        QTest::newRow("duplicate") << "copy"
                                   << "Door"
                                   << "Door copy" << true
                                   << QList<QVariantList>{
                                          door, yard, other, {"S-1", "Door copy", 1.0, 2.0, 45.0, 4.0, 0}};
        QTest::newRow("duplicate onto a taken name") << "copy"
                                                     << "Door"
                                                     << "Yard" << false << QList<QVariantList>{door, yard, other};
        QTest::newRow("delete") << "remove"
                                << "Door" << QString() << true << QList<QVariantList>{yard, other};
        QTest::newRow("delete a missing view")
            << "remove"
            << "Hall" << QString() << false << QList<QVariantList>{door, yard, other};
    }

    void storedViewEditsReachTheFile()
    {
        QFETCH(QString, op);
        QFETCH(QString, name);
        QFETCH(QString, newName);
        QFETCH(bool, accepted);
        QFETCH(QList<QVariantList>, rows);
        Site site;
        QVERIFY(site.database.open());
        site.fill();
        QVERIFY(site.views.appendView("Door", "S-1", 1, 2, 3, 4));
        site.views.setData(site.views.index(0, 0), true, RepoObjViews::ViewIsActiveRole);
        QVERIFY(site.views.appendView("Yard", "S-1", 0, 0, 0, 60));
        QVERIFY(site.views.appendView("Door", "S-2", 0, 0, 0, 30));
        QVERIFY(site.database.save());
        // As at start-up: the stored rows are read, and the import restores them.
        QVERIFY(site.database.open());

        bool done = false;
        if (op == "update") {
            done = site.views.updateView("S-1", name, newName, 1, 2, 45, 4);
        } else if (op == "copy") {
            const QVariantMap values = site.views.viewOf("S-1", name);
            done = !site.views.hasView("S-1", newName) &&
                   site.views.appendView(newName, "S-1", values.value("roll").toFloat(), values.value("tilt").toFloat(),
                                         45, values.value("zoom").toFloat());
        } else {
            done = site.views.removeView("S-1", name);
        }
        QCOMPARE(done, accepted);

        site.views.restoreViews(site.database.orderedViewInfos());
        QTRY_VERIFY(!site.views.isRestoring());
        QVERIFY(site.database.save());
        FileInspector file(site.path());
        QCOMPARE(file.rows("SELECT serialStream, name, roll, tilt, pan, zoom, isActive FROM views ORDER BY id"), rows);
    }

    // The streaming server, running on the file, follows a save of renamed, copied and deleted views.
    void theServerFollowsSavedViewEdits()
    {
        Site site;
        QVERIFY(site.database.open());
        site.fill();
        site.fisheye->setSourceUrl("testvideo:");
        site.fisheye->setIsActive(true);
        QVERIFY(site.views.appendView("Door", "S-1", 0, 10, 20, 60));
        QVERIFY(site.views.appendView("Yard", "S-1", 0, 0, 0, 60));
        for (int row = 0; row < 2; ++row)
            site.views.setData(site.views.index(row, 0), true, RepoObjViews::ViewIsActiveRole);
        QVERIFY(site.database.save());
        ServerRun run(QStringList{site.path()} + ServerRun::testOptions());
        QVERIFY2(run.waitFor(QStringLiteral("Serving view \"Yard\"")), qPrintable(run.output()));
        QVERIFY2(run.waitFor(QStringLiteral("Serving view \"Door\"")), qPrintable(run.output()));

        const int from = run.outputSize();
        QVERIFY(site.views.updateView("S-1", "Door", "Gate", 0, 10, 20, 60));
        QVERIFY(site.views.appendView("Gate copy", "S-1", 0, 10, -20, 60));
        site.views.setData(site.views.index(site.views.rowCount() - 1, 0), true, RepoObjViews::ViewIsActiveRole);
        QVERIFY(site.views.removeView("S-1", "Yard"));
        QVERIFY(site.database.save());
        for (const char *line :
             {"Removed view \"Door\"", "Removed view \"Yard\"", "Serving view \"Gate\"", "Serving view \"Gate copy\""})
            QVERIFY2(run.waitFor(QString::fromUtf8(line), 10000, from), qPrintable(run.output().mid(from)));
        const QString tail = run.output().mid(from);
        QCOMPARE(tail.count(QStringLiteral("Serving view")), 2);
        QCOMPARE(tail.count(QStringLiteral("Removed view")), 2);
    }

    void savingBeforeOpeningFails()
    {
        Site site;
        site.fill();
        LogCapture log;
        QVERIFY(!site.database.save());
        QVERIFY(log.contains(QtWarningMsg, "At: bool LocalDatabase::save()"));
        QVERIFY(!QFile::exists(site.path()));
    }

    void aReadOnlyFileOrFolderFailsWithoutLoss_data()
    {
        QTest::addColumn<bool>("readOnlyFile");
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("opens");
        QTest::addRow("read-only file") << true << false << true << true;
        QTest::addRow("read-only folder, writable file") << false << true << true << true;
        QTest::addRow("read-only folder, no file") << false << true << false << false;
    }

    void aReadOnlyFileOrFolderFailsWithoutLoss()
    {
        QFETCH(bool, readOnlyFile);
        QFETCH(bool, readOnlyFolder);
        QFETCH(bool, existing);
        QFETCH(bool, opens);
        Site site;
        if (existing) {
            QVERIFY(site.database.open());
            site.fill();
            QVERIFY(site.database.save());
            site.objects.clear();
        }
        // Root ignores file modes, so the attempt runs in a child without root's rights.
        QVERIFY(chmod(QFile::encodeName(site.dir.path()).constData(), readOnlyFolder ? 0555 : 0777) == 0);
        if (existing)
            QVERIFY(chmod(QFile::encodeName(site.path()).constData(), readOnlyFile ? 0444 : 0666) == 0);
        const ChildResult child = runChild({"open-save", site.path(), "nobody"});
        chmod(QFile::encodeName(site.dir.path()).constData(), 0700);

        QCOMPARE(child.exitCode, 0);
        QCOMPARE(child.out, QStringLiteral("open %1\nsave 0\n").arg(opens ? 1 : 0));
        if (opens) {
            QVERIFY2(child.err.contains("At: bool LocalDatabase::save()\n  SQL: DROP TABLE IF EXISTS streamLens\n  Error: "),
                     qPrintable(child.err));
        } else {
            QVERIFY2(child.err.contains("Can't open database"), qPrintable(child.err));
            QVERIFY(!QFile::exists(site.path()));
        }
        if (existing) {
            FileInspector file(site.path());
            QCOMPARE(file.rows("SELECT serial FROM gateways"), (QList<QVariantList>{{"GW-1"}}));
            QCOMPARE(file.rows("SELECT serial FROM streams"), (QList<QVariantList>{{"S-1"}}));
        }
    }

    void aLockHeldByAnotherProcessFailsTheSaveWithoutLoss()
    {
        Site site;
        site.database.setBusyTimeout(200);
        QVERIFY(site.database.open());
        site.fill();
        QVERIFY(site.database.save());
        QVERIFY(site.database.open());

        QProcess holder;
        holder.start(QStringLiteral(QUILLON_DB_CHILD), {"hold", site.path(), "write", "3000"});
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine(), QByteArray("held 3000\n"));

        site.gateway->setHost("10.9.9.9");
        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!site.database.save());
        QVERIFY(timer.elapsed() < 2500);
        QVERIFY(!log.texts(QtWarningMsg).filter(QRegularExpression("^  Error: .*locked")).isEmpty());
        QCOMPARE(site.database.gatewayInfos().size(), 1);
        QVERIFY(holder.waitForFinished(10000));
        QCOMPARE(holder.exitCode(), 0);
        {
            FileInspector file(site.path());
            QCOMPARE(file.rows("SELECT host FROM gateways"), (QList<QVariantList>{{"10.0.0.1"}}));
        }
        // Once the lock is gone the same connection saves.
        QVERIFY(site.database.save());
        FileInspector file(site.path());
        QCOMPARE(file.rows("SELECT host FROM gateways"), (QList<QVariantList>{{"10.9.9.9"}}));
    }

    // A save must never replace rows that were never read: after a failed load
    // every save is refused until a load succeeds, and so is a save of a model
    // that holds no finished import.
    void aSaveIsRefusedUntilTheStoredRowsWereReadAndImported_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("lock held while opening") << "lock";
        QTest::newRow("a table that cannot be read") << "unreadable";
        QTest::newRow("objects not imported") << "notImported";
    }

    void aSaveIsRefusedUntilTheStoredRowsWereReadAndImported()
    {
        QFETCH(QString, fault);
        Site site;
        site.database.setBusyTimeout(200);
        QVERIFY(site.database.open());
        site.fill();
        QVERIFY(site.views.appendView("Stored", "S-1", 0, 0, 0, 0));
        QVERIFY(site.database.save());

        QProcess holder;
        if (fault == "lock") {
            holder.start(QStringLiteral(QUILLON_DB_CHILD), {"hold", site.path(), "write", "800"});
            QVERIFY(holder.waitForReadyRead(10000));
            QCOMPARE(holder.readLine(), QByteArray("held 800\n"));
        } else if (fault == "unreadable") {
            FileInspector file(site.path());
            QVERIFY(file.exec("ALTER TABLE views RENAME TO kept"));
            QVERIFY(file.exec("CREATE VIEW views AS SELECT * FROM missing"));
        }
        {
            LogCapture opening;
            QVERIFY(site.database.open() == (fault == "notImported"));
            if (fault == "unreadable") {
                const QStringList warnings = opening.texts(QtWarningMsg);
                const int at = warnings.indexOf("  SQL: SELECT * FROM views");
                QVERIFY(at >= 1);
                QCOMPARE(warnings.value(at - 1), QString("At: bool LocalDatabase::open()"));
                QVERIFY(warnings.value(at + 1).startsWith("  Error: "));
                QVERIFY(opening.contains(QtInfoMsg, "Loaded 1 streams"));
            }
        }
        QVERIFY(site.database.isLoaded() == (fault == "notImported"));
        if (fault == "lock") {
            // Released again: the save below would succeed if it were allowed.
            QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished(10000));
            QCOMPARE(holder.exitCode(), 0);
        }
        if (fault == "notImported")
            site.objects.clear();
        else
            site.objects.setObjects({makeGateway("200", "GW-2", "10.0.0.2", 9090)});

        LogCapture log;
        QVERIFY(!site.database.save());
        QVERIFY(!site.database.saveInBackground());
        QVERIFY(!site.database.isSaving());
        QVERIFY(!site.database.lastError().isEmpty());
        QVERIFY(log.contains(QtWarningMsg, "At: bool LocalDatabase::save()"));
        {
            FileInspector file(site.path());
            QCOMPARE(file.rows("SELECT serial FROM gateways"), (QList<QVariantList>{{"GW-1"}}));
            QCOMPARE(file.rows("SELECT serial FROM streams"), (QList<QVariantList>{{"S-1"}}));
            if (fault == "unreadable") {
                QVERIFY(file.exec("DROP VIEW views"));
                QVERIFY(file.exec("ALTER TABLE kept RENAME TO views"));
            }
            QCOMPARE(file.rows("SELECT name FROM views"), (QList<QVariantList>{{"Stored"}}));
        }

        // Once a load has succeeded and the objects are imported, saving works again.
        QVERIFY(site.database.open());
        site.objects.setObjects({makeGateway("200", "GW-2", "10.0.0.2", 9090)});
        QVERIFY(site.database.save());
        FileInspector file(site.path());
        QCOMPARE(file.rows("SELECT serial FROM gateways"), (QList<QVariantList>{{"GW-2"}}));
    }

    void aStreamWhoseGatewayIsDownKeepsItsStoredRow()
    {
        Site site;
        QVERIFY(site.database.open());
        site.fill();
        QVERIFY(site.views.appendView("Door", "S-1", 0, 0, 0, 1));
        QVERIFY(site.database.save());

        // The next sign-in: the gateway has not answered, so S-1 has no source yet.
        QVERIFY(site.database.open());
        auto gateway = makeGateway("100", "GW-1", "10.0.0.1", 8080);
        auto silent = makeStream("101", gateway, "S-1");
        silent->setIsFisheye(true);
        const RepoObjects::ObjectList next{gateway, silent, makeStream("102", gateway, "S-2")};
        site.database.applyStoredSettings(next);
        site.objects.setObjects(next);
        const QList<QVariantList> stored{{"GW-1", "zmq:tcp://10.0.0.1:5555", 512.0, 384.0, 500.0, 185.25, 0}};
        // Twice: the first save empties the loaded records.
        for (int save = 0; save < 2; ++save) {
            QVERIFY(site.database.save());
            FileInspector file(site.path());
            QCOMPARE(file.rows("SELECT serialGateway, url, centerX, centerY, radius, fov, isActive FROM streams"),
                     stored);
            QCOMPARE(file.rows("SELECT serialStream, name FROM views"), (QList<QVariantList>{{"S-1", "Door"}}));
        }
        // Once the gateway answers, its new port is what is stored.
        silent->setSourceUrl("zmq:tcp://10.0.0.1:6000");
        QVERIFY(site.database.save());
        FileInspector file(site.path());
        QCOMPARE(file.rows("SELECT serial, url FROM streams"),
                 (QList<QVariantList>{{"S-1", "zmq:tcp://10.0.0.1:6000"}}));
    }

    void aBackgroundSaveLeavesTheCallerFreeAndReportsTheOutcome_data()
    {
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<bool>("saved");
        QTest::newRow("lock released within the busy time-out") << 400 << true;
        QTest::newRow("lock held past the busy time-out") << 3000 << false;
    }

    void aBackgroundSaveLeavesTheCallerFreeAndReportsTheOutcome()
    {
        QFETCH(int, holdMs);
        QFETCH(bool, saved);
        Site site;
        site.database.setBusyTimeout(1500);
        QVERIFY(site.database.open());
        site.fill();
        QVERIFY(site.database.save());
        site.gateway->setHost("10.7.7.7");

        QProcess holder;
        holder.start(QStringLiteral(QUILLON_DB_CHILD), {"hold", site.path(), "write", QString::number(holdMs)});
        QVERIFY(holder.waitForReadyRead(10000));
        QVERIFY(holder.readLine().startsWith("held "));

        QSignalSpy finished(&site.database, &LocalDatabase::saveFinished);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(site.database.saveInBackground());
        QVERIFY(timer.elapsed() < 300);
        QVERIFY(site.database.isSaving());
        // A second save is refused while the first runs.
        QVERIFY(!site.database.saveInBackground());
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), saved);
        QVERIFY(!site.database.isSaving());
        if (!saved)
            QVERIFY2(site.database.lastError().contains("locked"), qPrintable(site.database.lastError()));
        QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished(10000));
        FileInspector file(site.path());
        QCOMPARE(file.rows("SELECT host FROM gateways"), (QList<QVariantList>{{saved ? "10.7.7.7" : "10.0.0.1"}}));
    }

    void aShortReadLockOfTheServerOnlyDelaysTheSave()
    {
        Site site;
        QVERIFY(site.database.open());
        site.fill();
        QVERIFY(site.database.save());
        site.gateway->setHost("10.1.2.3");

        QProcess reader;
        reader.start(QStringLiteral(QUILLON_DB_CHILD), {"hold", site.path(), "read", "400"});
        QVERIFY(reader.waitForReadyRead(10000));
        QCOMPARE(reader.readLine(), QByteArray("held 400\n"));
        QVERIFY(site.database.save());
        QVERIFY(reader.waitForFinished(10000));
        QCOMPARE(reader.exitCode(), 0);
        FileInspector file(site.path());
        QCOMPARE(file.rows("SELECT host FROM gateways"), (QList<QVariantList>{{"10.1.2.3"}}));
    }

    void killingTheProcessMidSaveLeavesOldOrNewRows()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("objects.data");
        const int rows = 20000;
        int killedInTransaction = 0;
        // Each run kills the saver a little later into one of its saves, spread over the time one
        // save takes on this machine (much longer under the sanitizers).
        for (double fraction : {0.0, 0.2, 0.4, 0.6, 0.8}) {
            QProcess saver;
            saver.setProcessChannelMode(QProcess::SeparateChannels);
            saver.setStandardErrorFile(QProcess::nullDevice());
            saver.start(QStringLiteral(QUILLON_DB_CHILD), {"save-loop", path, QString::number(rows)});
            QVERIFY(saver.waitForStarted(5000));
            // Wait until a save begins after at least one committed save, timing the first one.
            QElapsedTimer timer;
            timer.start();
            qint64 firstBegan = -1, firstSaved = -1;
            bool inSave = false;
            while (!inSave && timer.elapsed() < 30000 && saver.waitForReadyRead(30000)) {
                while (saver.canReadLine()) {
                    const QByteArray line = saver.readLine().trimmed();
                    if (line == "saving 1")
                        firstBegan = timer.elapsed();
                    else if (line == "saved 1")
                        firstSaved = timer.elapsed();
                    else if (line.startsWith("saving ") && line.mid(7).toInt() >= 2)
                        inSave = true;
                }
            }
            QVERIFY(inSave && firstBegan >= 0 && firstSaved >= firstBegan);
            QThread::msleep(static_cast<unsigned long>(fraction * double(firstSaved - firstBegan)));
            saver.kill();
            QVERIFY(saver.waitForFinished(5000));
            // A journal left behind means the kill hit an open write transaction.
            if (QFile::exists(path + "-journal"))
                ++killedInTransaction;

            FileInspector file(path);
            QCOMPARE(file.value("PRAGMA integrity_check").toString(), QString("ok"));
            const QList<QVariantList> generations = file.rows("SELECT host, count(*) FROM gateways GROUP BY host");
            QCOMPARE(generations.size(), 1);
            QCOMPARE(generations.at(0).at(1).toInt(), rows);
        }
        QVERIFY(killedInTransaction > 0);
    }
};

QTEST_GUILESS_MAIN(TestLocalDatabase)
#include "tst_localdatabase.moc"

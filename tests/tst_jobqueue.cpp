#include "FakeKestranaServer.h"
#include "PdfMaker.h"
#include "ScriptedJobHost.h"
#include "ServerStates.h"
#include "TestHome.h"
#include "UnprivilegedScope.h"
#include "api/KsKit.h"
#include "app/Logging.h"
#include "app/Singleton.h"
#include "config/LoginInfo.h"
#include "jobs/HostAddresses.h"
#include "jobs/JobQueue.h"
#include "jobs/PrintJob.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <QtTest>

#include <algorithm>

#include <sys/stat.h>

namespace {
// Small limits prove the same comparisons as the defaults (1000 pages, 1 GiB) without building such jobs.
constexpr int kPageLimit = 10;
constexpr qint64 kSizeLimit = 1024 * 1024; // above the neighbour PDF job
} // namespace

// The job folder as a queue: admission with scripted prompts, limits, start-up pass and file removal.
class TestJobQueue : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void jobFolderSetUp_data();
    void jobFolderSetUp();
    void emptyJobPathTouchesNothing();
    void permissionPrompts_data();
    void permissionPrompts();
    void admissionOutcomes_data();
    void admissionOutcomes();
    void limits_data();
    void limits();
    void startupPass_data();
    void startupPass();
    void startupWithoutKeeping_data();
    void startupWithoutKeeping();
    void startupWithEmptyFolder();
    void serverListsAskedOncePerPass();
    void removalKeepsOtherJobs_data();
    void removalKeepsOtherJobs();
    void submittedJobRemovalKeepsOtherJobs();
    void unreadableTriggerIsKeptAndRetried();
    void unreachableServerDiscards();
    void jobThatCannotBeRemovedIsNotSubmittedTwice();
    void backupFailureStillTakesTheJobOut();
    void logoutDuringPromptStopsThePass();
    void logoutDuringUploadLeavesTimerStopped();
    void startupDuringRunningPassWaits();
    void hostileEntriesAreNeverRead();
    void jobFolderIsPrivate();

private:
    QString folder() const { return m_queue->jobPath(); }
    QString inFolder(const QString& name) const { return folder() + QLatin1Char('/') + name; }
    void writeIni(const QByteArray& jobSection);
    void writeFile(const QString& path, const QByteArray& data);
    void addJob(const QString& base, const QByteArray& params, int pages = 1);
    QStringList folderFiles() const { return QDir(folder()).entryList(QDir::Files, QDir::Name); }
    int announced() const { return m_server->requestCount(QStringLiteral("/Job/BAS_SubmitPrintJob")); }
    int confirmed() const;
    QStringList announcedNames() const;

    QScopedPointer<TestHome> m_home;
    QScopedPointer<FakeKestranaServer> m_server;
    QScopedPointer<JobQueue> m_queue;
    ScriptedJobHost m_host;
};

void TestJobQueue::init()
{
    m_home.reset(new TestHome());
    writeIni("[Job]\nPath=ksprinter\n");
    m_server.reset(new FakeKestranaServer(ServerStates::plainSample()));
    QVERIFY(m_server->start());
    Singleton<LoginInfo>::getInstance()->setKsServerUrl(m_server->httpUrl());

    m_host = ScriptedJobHost();
    m_host.options.keepUnsentJobs = false; // off: a job the server cannot take is dropped; kept jobs are tst_jobsafety's
    m_host.server = m_server->httpUrl();
    m_host.account = QStringLiteral("alice");
    m_host.options.clientVersion = QStringLiteral("1.0.0");
    m_queue.reset(new JobQueue(&m_host));
    m_host.listen(m_queue.data());
    m_queue->setBackupPath(m_home->path() + QStringLiteral("/backupjobs"));
    QVERIFY(m_queue->initJobControlOption());
}

void TestJobQueue::cleanup()
{
    m_queue.reset();
    m_server.reset();
    m_home.reset();
}

void TestJobQueue::writeIni(const QByteArray& jobSection)
{
    writeFile(m_home->iniPath(), jobSection);
}

void TestJobQueue::writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(data), qint64(data.size()));
}

void TestJobQueue::addJob(const QString& base, const QByteArray& params, int pages)
{
    writeFile(inFolder(base), params);
    writeFile(inFolder(base + QStringLiteral(".pdf")), PdfMaker::make(pages));
}

int TestJobQueue::confirmed() const
{
    int count = 0;
    for (const auto& job : m_server->state().jobs) {
        count += job.confirmed ? 1 : 0;
    }
    return count;
}

QStringList TestJobQueue::announcedNames() const
{
    QStringList names;
    for (const FakeRequest& r : m_server->requestsTo(QStringLiteral("/Job/BAS_SubmitPrintJob"))) {
        names << r.formField(QStringLiteral("FileName"));
    }
    return names;
}

void TestJobQueue::jobFolderSetUp_data()
{
    QTest::addColumn<QByteArray>("ini"); // null: no settings file
    QTest::addColumn<QString>("folder"); // relative to the data directory
    QTest::newRow("default") << QByteArray("[Job]\nPath=ksprinter\n") << "ksprinter";
    QTest::newRow("empty value") << QByteArray("[Job]\nPath=\n") << "ksprinter";
    QTest::newRow("no key") << QByteArray("[setting]\nfileLimit=true\n") << "ksprinter";
    QTest::newRow("own folder") << QByteArray("[Job]\nPath=myjobs\n") << "myjobs";
    QTest::newRow("no settings file") << QByteArray() << "";
}

void TestJobQueue::jobFolderSetUp()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, folder);
    QFile::remove(m_home->iniPath());
    if (!ini.isNull()) {
        writeIni(ini);
    }
    JobQueue queue(&m_host);
    m_host.listen(&queue);
    Logging::startCapture();
    QCOMPARE(queue.initJobControlOption(), !ini.isNull());
    const QStringList log = Logging::takeCaptured();
    if (folder.isEmpty()) {
        QVERIFY(queue.jobPath().isEmpty());
        QVERIFY(log.contains(QStringLiteral("could not find INI file")));
        QVERIFY(log.contains(QStringLiteral("inifile path %1").arg(m_home->iniPath())));
        return;
    }
    const QString expected = m_home->dataPath() + QLatin1Char('/') + folder;
    QCOMPARE(queue.jobPath(), expected);
    QVERIFY(QFileInfo(expected).isDir());
}

void TestJobQueue::emptyJobPathTouchesNothing()
{
    // Without a settings file the job folder path stays empty, and an empty path names the working directory.
    QFile::remove(m_home->iniPath());
    JobQueue queue(&m_host);
    m_host.listen(&queue);
    QVERIFY(!queue.initJobControlOption());
    QTemporaryDir cwd;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd.path()));
    writeFile(cwd.filePath(QStringLiteral("job1")), "[AppPara]\nColor=0\n");
    writeFile(cwd.filePath(QStringLiteral("job1.pdf")), PdfMaker::make(1));
    writeFile(cwd.filePath(QStringLiteral("notes.txt")), "keep me");

    queue.initialCheck4JobPath();
    queue.timerCallback();
    queue.deleteJobFile(QStringLiteral("job1.pdf"));
    QDir::setCurrent(previous);

    QCOMPARE(QDir(cwd.path()).entryList(QDir::Files, QDir::Name), (QStringList { "job1", "job1.pdf", "notes.txt" }));
    QVERIFY(m_host.eventsOf(QStringLiteral("existing")).isEmpty());
    QCOMPARE(m_server->requestCount(), 0);
}

void TestJobQueue::permissionPrompts_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("permissionsFail");
    QTest::addColumn<int>("color");
    QTest::addColumn<int>("duplex");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<bool>("submitted");

    const QString colour = QStringLiteral("You are not allowed to submit color homework. Do you want to submit it?");
    const QString simplex
        = QStringLiteral("You are not allowed to submit single-sided operation. Do you want to submit it?");
    QTest::newRow("allowed everything") << "alice" << false << 1 << 0 << QList<bool>() << QStringList() << true;
    QTest::newRow("colour: yes, simplex: yes")
        << "bob" << false << 1 << 0 << QList<bool> { true, true } << QStringList { colour, simplex } << true;
    QTest::newRow("colour: no") << "bob" << false << 1 << 0 << QList<bool> { false } << QStringList { colour } << false;
    QTest::newRow("colour: yes, simplex: no")
        << "bob" << false << 1 << 0 << QList<bool> { true, false } << QStringList { colour, simplex } << false;
    QTest::newRow("mono simplex: yes") << "bob" << false << 0 << 0 << QList<bool> { true } << QStringList { simplex }
                                       << true;
    QTest::newRow("mono long edge") << "bob" << false << 0 << 1 << QList<bool>() << QStringList() << true;
    QTest::newRow("permission query fails") << "bob" << true << 1 << 0 << QList<bool>() << QStringList() << true;
}

void TestJobQueue::permissionPrompts()
{
    QFETCH(QString, account);
    QFETCH(bool, permissionsFail);
    QFETCH(int, color);
    QFETCH(int, duplex);
    QFETCH(QList<bool>, answers);
    QFETCH(QStringList, questions);
    QFETCH(bool, submitted);
    m_host.account = account;
    m_host.confirmAnswers = answers;
    if (permissionsFail) {
        m_server->setOverride(QStringLiteral("/User/BAS_UserPermission"), FakeReply::html500());
    }
    addJob(QStringLiteral("job1"),
           QStringLiteral("[AppPara]\nColor=%1\nDuplexType=%2\n[PrintPara]\nDocName=doc1.pdf\n")
               .arg(color)
               .arg(duplex)
               .toUtf8());

    m_queue->timerCallback();

    QCOMPARE(m_host.textsOf(QStringLiteral("confirm")), questions);
    QCOMPARE(confirmed(), submitted ? 1 : 0);
    QCOMPARE(announced(), submitted ? 1 : 0);
    // Submitted or refused, the job leaves the folder; a refusal by the user leaves one notice naming it.
    QVERIFY(folderFiles().isEmpty());
    if (!submitted) {
        QCOMPARE(m_host.textsOf(QStringLiteral("stored")), QStringList { "Print job [doc1.pdf] was cancelled" });
        QCOMPARE(m_host.eventsOf(QStringLiteral("tray")).size(), 1);
        QCOMPARE(m_host.eventsOf(QStringLiteral("tray")).first().title, QStringLiteral("Kestrana"));
    }
    QVERIFY(m_queue->isJobTimerActive());
}

void TestJobQueue::admissionOutcomes_data()
{
    QTest::addColumn<QString>("account"); // bob may not print in colour
    QTest::addColumn<bool>("withData");
    QTest::addColumn<bool>("keepUnsent");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<bool>("logoutAtQuestion");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("submitted");
    QTest::addColumn<bool>("filesStay");
    const int done = int(JobAdmission::Outcome::Done);
    const int kept = int(JobAdmission::Outcome::Kept);
    const int waiting = int(JobAdmission::Outcome::Waiting);
    const int interrupted = int(JobAdmission::Outcome::Interrupted);
    QTest::newRow("allowed: sent") << "alice" << true << false << true << false << done << true << false;
    QTest::newRow("colour refused by the user") << "bob" << true << false << true << false << done << false << false;
    QTest::newRow("logout with the colour question open")
        << "bob" << true << false << true << true << interrupted << false << true;
    QTest::newRow("server unreachable, kept") << "alice" << true << true << false << false << kept << false << true;
    QTest::newRow("server unreachable, not kept")
        << "alice" << true << false << false << false << done << false << false;
    QTest::newRow("data not there yet") << "alice" << false << true << true << false << waiting << false << true;
}

// One job's turn alone, outside any pass.
void TestJobQueue::admissionOutcomes()
{
    QFETCH(QString, account);
    QFETCH(bool, withData);
    QFETCH(bool, keepUnsent);
    QFETCH(bool, reachable);
    QFETCH(bool, logoutAtQuestion);
    QFETCH(int, outcome);
    QFETCH(bool, submitted);
    QFETCH(bool, filesStay);
    m_host.account = account;
    m_host.options.keepUnsentJobs = keepUnsent;
    m_host.networkDefault = reachable;
    bool stopped = false;
    m_host.onQuestion = [&](const QString&) { stopped = logoutAtQuestion; };
    const QByteArray params("[AppPara]\nColor=1\nDuplexType=1\n[PrintPara]\nDocName=doc1.pdf\n");
    QString trigger = QStringLiteral("job1.pdf");
    if (withData) {
        addJob(QStringLiteral("job1"), params);
    } else {
        // A PCL job whose data file has not arrived.
        trigger = QStringLiteral("job1.xml");
        writeFile(inFolder(QStringLiteral("job1")), params);
        writeFile(inFolder(trigger), "<job/>");
    }
    const QStringList before = folderFiles();

    PrintJob job(m_queue->jobPath(), trigger, account);
    const JobAdmission::Outcome result
        = m_queue->admission()->admit(job, JobAdmission::Pass::Timer, [&stopped]() { return stopped; });

    QCOMPARE(int(result), outcome);
    QCOMPARE(confirmed(), submitted ? 1 : 0);
    QCOMPARE(folderFiles(), filesStay ? before : QStringList());
}

void TestJobQueue::limits_data()
{
    QTest::addColumn<bool>("fileLimit");
    QTest::addColumn<int>("pages");
    QTest::addColumn<qint64>("pclSize"); // -1: a PDF job; otherwise a PCL job with a data file this big
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("message");

    const qint64 limit = kSizeLimit;
    QTest::newRow("limits off: twice the pages") << false << 2 * kPageLimit << qint64(-1) << true << "";
    QTest::newRow("limits off: limit + 1") << false << 0 << limit + 1 << true << "";
    QTest::newRow("as many pages as the limit") << true << kPageLimit << qint64(-1) << true << "";
    QTest::newRow("one page over") << true << kPageLimit + 1 << qint64(-1) << false
                                   << "Page number of print job [doc1.pdf] exceeds [10] limit";
    QTest::newRow("exactly the limit") << true << 0 << limit << true << "";
    QTest::newRow("limit + 1") << true << 0 << limit + 1 << false << "Print job [doc1.pdf] size exceeds 1g limit";
    QTest::newRow("data file missing") << true << 0 << qint64(-2) << false << "";
}

void TestJobQueue::limits()
{
    QFETCH(bool, fileLimit);
    QFETCH(int, pages);
    QFETCH(qint64, pclSize);
    QFETCH(bool, passes);
    QFETCH(QString, message);
    m_host.options.fileLimit = fileLimit;
    const JobOptions defaults = JobOptions::fromSettings(*Singleton<LoginInfo>::getInstance());
    QCOMPARE(defaults.maxPageCount, 1000);
    QCOMPARE(defaults.maxJobFileSize, qint64(1073741824));
    m_host.options.maxPageCount = kPageLimit;
    m_host.options.maxJobFileSize = kSizeLimit;
    const QByteArray params("[AppPara]\nColor=0\nDuplexType=1\n[PrintPara]\nDocName=doc1.pdf\n");
    if (pclSize == -1) {
        addJob(QStringLiteral("job1"), params, pages);
    } else {
        writeFile(inFolder(QStringLiteral("job1")), params);
        writeFile(inFolder(QStringLiteral("job1.xml")), "<job/>");
        if (pclSize >= 0) {
            QFile pcl(inFolder(QStringLiteral("job1.pcl")));
            QVERIFY(pcl.open(QIODevice::WriteOnly));
            QVERIFY(pcl.resize(pclSize));
        }
    }
    addJob(QStringLiteral("job12"), params, 1); // a neighbour that passes whatever happens to job1

    m_queue->timerCallback();

    const QStringList names = announcedNames();
    QCOMPARE(names.size(), passes ? 2 : 1);
    if (message.isEmpty()) {
        QVERIFY(m_host.eventsOf(QStringLiteral("warning")).isEmpty());
    } else {
        QCOMPARE(m_host.textsOf(QStringLiteral("warning")), QStringList { message });
        const QList<ScriptedJobHost::Event> stored = m_host.eventsOf(QStringLiteral("stored"));
        QVERIFY(!stored.isEmpty());
        QCOMPARE(stored.first().text, message);
        QCOMPARE(stored.first().account, QStringLiteral("alice"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d-\\d\\d:\\d\\d:\\d\\d-"))
                    .match(stored.first().date)
                    .hasMatch());
    }
    if (pclSize == -2) {
        // A job whose data has not arrived waits for it; it is not "too large".
        QCOMPARE(folderFiles(), (QStringList { "job1", "job1.xml" }));
        return;
    }
    QVERIFY(folderFiles().isEmpty());
}

void TestJobQueue::startupPass_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<bool>("keepUnsent");
    const int submit = int(JobHost::ExistingJobsChoice::Submit);
    const int discard = int(JobHost::ExistingJobsChoice::Discard);
    const int closed = int(JobHost::ExistingJobsChoice::NoChoice);
    QTest::newRow("submit") << submit << false << false;
    QTest::newRow("submit, keep job files") << submit << true << false;
    QTest::newRow("discard") << discard << false << false;
    QTest::newRow("discard, keep job files") << discard << true << false;
    QTest::newRow("discard, keep unsent jobs") << discard << false << true;
    QTest::newRow("closed without a choice") << closed << false << false;
    QTest::newRow("closed without a choice, keep unsent jobs") << closed << false << true;
}

void TestJobQueue::startupPass()
{
    QFETCH(int, choice);
    QFETCH(bool, keep);
    QFETCH(bool, keepUnsent);
    m_host.existingChoice = JobHost::ExistingJobsChoice(choice);
    m_host.options.keepJobFiles = keep;
    m_host.options.keepUnsentJobs = keepUnsent;
    const bool submit = m_host.existingChoice == JobHost::ExistingJobsChoice::Submit;
    // Closed without a choice, the jobs stay and go as jobs printed now; without keeping, closing discards.
    const bool left = m_host.existingChoice == JobHost::ExistingJobsChoice::NoChoice && keepUnsent;
    addJob(QStringLiteral("job1"), "[PrintPara]\nDocName=one.pdf\n");
    addJob(QStringLiteral("job2"), "[PrintPara]\nDocName=two.pdf\n");
    writeFile(inFolder(QStringLiteral("notes.txt")), "left by something else");
    const QStringList before = folderFiles();

    m_queue->initialCheck4JobPath();

    const QList<ScriptedJobHost::Event> asked = m_host.eventsOf(QStringLiteral("existing"));
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().title, QStringLiteral("KestranaClient V1.0.0"));
    QCOMPARE(announcedNames(), submit ? (QStringList { "one.pdf", "two.pdf" }) : QStringList());
    QCOMPARE(confirmed(), submit ? 2 : 0);
    // No server check before reading at start-up.
    QVERIFY(m_host.eventsOf(QStringLiteral("network")).isEmpty());
    QCOMPARE(folderFiles(), left ? before : QStringList());
    QVERIFY(m_queue->isJobTimerActive());
    QCOMPARE(m_queue->jobTimer()->interval(), 1000);
    if (left) {
        m_queue->timerCallback();
        QCOMPARE(announcedNames(), (QStringList { "one.pdf", "two.pdf" }));
        QCOMPARE(confirmed(), 2);
        QCOMPARE(folderFiles(), QStringList { "notes.txt" });
    }

    const QDir backup(m_queue->backupPath());
    if (submit && keep) {
        QCOMPARE(backup.entryList(QDir::Files, QDir::Name), before);
        // Print jobs are private: nothing in the backup is open to other users.
        QCOMPARE(QFile::permissions(backup.path()) & (QFile::ReadOther | QFile::ReadGroup | QFile::ExeOther),
                 QFileDevice::Permissions());
        for (const QString& name : before) {
            QCOMPARE(QFile::permissions(backup.filePath(name))
                         & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
                     QFileDevice::Permissions());
        }
    } else {
        QVERIFY(backup.entryList(QDir::Files).isEmpty());
    }
}

void TestJobQueue::startupWithoutKeeping_data()
{
    QTest::addColumn<QString>("broken");
    QTest::addColumn<bool>("fileLimit");
    QTest::addColumn<bool>("announced");
    QTest::addColumn<QString>("told");
    QTest::newRow("an empty document")
        << "empty" << false << true << "job [job1.pdf] uploadFile fail the file is empty";
    QTest::newRow("no data file, limits on")
        << "no data" << true << false << "Print job [one.pdf] was removed: its document did not arrive";
    QTest::newRow("a parameter file that cannot be read")
        << "fifo" << false << false << "Print job [job1.pdf] was removed: its settings cannot be read";
}

// Without kept jobs, "Submit" at start-up tries every job as it is and clears the folder after: a broken job is
// tried and reported, never removed unseen.
void TestJobQueue::startupWithoutKeeping()
{
    QFETCH(QString, broken);
    QFETCH(bool, fileLimit);
    QFETCH(bool, announced);
    QFETCH(QString, told);
    m_host.options.keepUnsentJobs = false;
    m_host.options.fileLimit = fileLimit;
    const QByteArray params("[PrintPara]\nDocName=one.pdf\n");
    if (broken == QLatin1String("empty")) {
        writeFile(inFolder(QStringLiteral("job1")), params);
        writeFile(inFolder(QStringLiteral("job1.pdf")), QByteArray());
    } else if (broken == QLatin1String("no data")) {
        writeFile(inFolder(QStringLiteral("job1")), params);
        writeFile(inFolder(QStringLiteral("job1.xml")), "<job/>");
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(inFolder(QStringLiteral("job1"))).constData(), 0600), 0);
        writeFile(inFolder(QStringLiteral("job1.pdf")), PdfMaker::make(1));
    }
    addJob(QStringLiteral("job2"), "[PrintPara]\nDocName=two.pdf\n");

    m_queue->initialCheck4JobPath();

    QCOMPARE(announcedNames(), announced ? (QStringList { "one.pdf", "two.pdf" }) : QStringList { "two.pdf" });
    QCOMPARE(confirmed(), 1);
    QVERIFY2(m_host.textsOf(QStringLiteral("stored")).contains(told),
             qPrintable(m_host.textsOf(QStringLiteral("stored")).join(QLatin1Char('|'))));
    QCOMPARE(folderFiles(), QStringList());
}

void TestJobQueue::serverListsAskedOncePerPass()
{
    const QString printers = QStringLiteral("/Device/BAS_DeviceStatusList");
    const QString projects = QStringLiteral("/User/BAS_ProjectList");
    m_host.existingChoice = JobHost::ExistingJobsChoice::Submit;
    for (const QString& base : { QStringLiteral("job1"), QStringLiteral("job2"), QStringLiteral("job3") }) {
        addJob(base, "[PrintPara]\nDocName=" + base.toUtf8() + ".pdf\n");
    }
    const int addresses = HostAddresses::GetIp().size();
    Logging::startCapture();
    m_queue->initialCheck4JobPath();
    QCOMPARE(confirmed(), 3);
    QCOMPARE(m_server->requestCount(printers), 1);
    QCOMPARE(m_server->requestCount(projects), 1);
    // The host's addresses are listed once per pass too, yet every job's log still names them.
    const QStringList log = Logging::takeCaptured();
    const auto isAddress = [](const QString& line) { return line.contains(QLatin1String("[kskit.GetIp] IPV4:")); };
    QCOMPARE(int(std::count_if(log.cbegin(), log.cend(), isAddress)), 3 * addresses);

    // The next pass asks again: a printer may have been added between passes.
    addJob(QStringLiteral("job4"), "[PrintPara]\nDocName=job4.pdf\n");
    addJob(QStringLiteral("job5"), "[PrintPara]\nDocName=job5.pdf\n");
    m_queue->timerCallback();
    QCOMPARE(confirmed(), 5);
    QCOMPARE(m_server->requestCount(printers), 2);
    QCOMPARE(m_server->requestCount(projects), 2);
    QCOMPARE(m_server->requestCount(QStringLiteral("/User/BAS_UserPermission")), 5);
}

void TestJobQueue::startupWithEmptyFolder()
{
    m_queue->initialCheck4JobPath();
    QVERIFY(m_host.events.isEmpty());
    QVERIFY(m_queue->isJobTimerActive());
}

void TestJobQueue::removalKeepsOtherJobs_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QStringList>("removed");
    // A job owns its parameter file, trigger and data file only: job4.tmp is someone else's.
    QTest::newRow("job4") << "job4.pdf" << QStringList { "job4", "job4.pdf" };
    QTest::newRow("job42") << "job42.pdf" << QStringList { "job42", "job42.pdf" };
    QTest::newRow("job4.2") << "job4.2.pdf" << QStringList { "job4.2", "job4.2.pdf" };
    QTest::newRow("PCL job") << "job7.xml" << QStringList { "job7", "job7.xml", "job7.pcl" };
}

void TestJobQueue::removalKeepsOtherJobs()
{
    QFETCH(QString, trigger);
    QFETCH(QStringList, removed);
    const QStringList all { "job4",       "job4.pdf", "job4.tmp", "job42",    "job42.pdf", "job4.2",
                            "job4.2.pdf", "job7",     "job7.xml", "job7.pcl", "xjob4.pdf", "job4-copy.pdf" };
    for (const QString& name : all) {
        writeFile(inFolder(name), "x");
    }
    m_queue->deleteJobFile(trigger);
    QStringList expected = all;
    for (const QString& name : removed) {
        expected.removeOne(name);
    }
    expected.sort();
    QCOMPARE(folderFiles(), expected);
}

void TestJobQueue::submittedJobRemovalKeepsOtherJobs()
{
    // job42 cannot be read yet, so the pass submits job4 alone; job4's removal must not take job42's files.
    addJob(QStringLiteral("job4"), "[PrintPara]\nDocName=four.pdf\n");
    addJob(QStringLiteral("job42"), "[PrintPara]\nDocName=fortytwo.pdf\n");
    QVERIFY(QFile::setPermissions(inFolder(QStringLiteral("job42.pdf")), QFileDevice::Permissions()));
    QVERIFY(UnprivilegedScope::openToAll(QFile::encodeName(m_home->path()).constData()));
    QVERIFY(UnprivilegedScope::openToAll(QFile::encodeName(m_home->dataPath()).constData()));
    QVERIFY(UnprivilegedScope::openToAll(QFile::encodeName(folder()).constData()));
    {
        UnprivilegedScope scope;
        m_queue->timerCallback();
    }
    QCOMPARE(announcedNames(), QStringList { "four.pdf" });
    QCOMPARE(folderFiles(), (QStringList { "job42", "job42.pdf" }));
}

void TestJobQueue::unreadableTriggerIsKeptAndRetried()
{
    m_queue->initialCheck4JobPath();
    addJob(QStringLiteral("job1"), "[PrintPara]\nDocName=one.pdf\n");
    QVERIFY(QFile::setPermissions(inFolder(QStringLiteral("job1.pdf")), QFileDevice::Permissions()));
    QVERIFY(UnprivilegedScope::openToAll(QFile::encodeName(m_home->path()).constData()));
    QVERIFY(UnprivilegedScope::openToAll(QFile::encodeName(m_home->dataPath()).constData()));
    QVERIFY(UnprivilegedScope::openToAll(QFile::encodeName(folder()).constData()));

    Logging::startCapture();
    for (int pass = 0; pass < 2; ++pass) {
        UnprivilegedScope scope;
        m_queue->timerCallback();
    }
    const QStringList log = Logging::takeCaptured();
    QCOMPARE(log.count(QStringLiteral("param file is NG for job1.pdf")), 2);
    QVERIFY(m_host.events.isEmpty());
    QCOMPARE(announced(), 0);
    QCOMPARE(folderFiles(), (QStringList { "job1", "job1.pdf" }));
    QVERIFY(m_queue->isJobTimerActive());

    QVERIFY(QFile::setPermissions(inFolder(QStringLiteral("job1.pdf")), QFile::ReadOwner | QFile::WriteOwner));
    m_queue->timerCallback();
    QCOMPARE(announcedNames(), QStringList { "one.pdf" });
    QCOMPARE(confirmed(), 1);
    QVERIFY(folderFiles().isEmpty());
}

void TestJobQueue::unreachableServerDiscards()
{
    m_host.networkDefault = false;
    addJob(QStringLiteral("job1"), "[PrintPara]\nDocName=one.pdf\n");
    addJob(QStringLiteral("job2"), "[PrintPara]\nDocName=two.pdf\n");

    m_queue->timerCallback();

    const QList<ScriptedJobHost::Event> checks = m_host.eventsOf(QStringLiteral("network"));
    QCOMPARE(checks.size(), 2);
    QCOMPARE(checks.first().text, QStringLiteral("dialog")); // the host tells the user
    QCOMPARE(announced(), 0);
    QVERIFY(folderFiles().isEmpty());
}

void TestJobQueue::jobThatCannotBeRemovedIsNotSubmittedTwice()
{
    addJob(QStringLiteral("job1"), "[PrintPara]\nDocName=one.pdf\n");
    QVERIFY(UnprivilegedScope::openToAll(QFile::encodeName(m_home->path()).constData()));
    QVERIFY(UnprivilegedScope::openToAll(QFile::encodeName(m_home->dataPath()).constData()));
    // The folder can be read but not changed.
    QVERIFY(QFile::setPermissions(folder(),
                                  QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                                      | QFile::ReadGroup | QFile::ExeGroup));
    Logging::startCapture();
    for (int pass = 0; pass < 3; ++pass) {
        UnprivilegedScope scope;
        m_queue->timerCallback();
    }
    const QStringList log = Logging::takeCaptured();
    QVERIFY(QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QCOMPARE(announcedNames(), QStringList { "one.pdf" });
    QCOMPARE(confirmed(), 1);
    QVERIFY(log.contains(QStringLiteral("delete job file job1.pdf  failed")));
    QVERIFY(log.contains(QStringLiteral("job job1.pdf stays in the job path and will not be submitted again")));

    // A new job printed under the same name is a new job.
    m_queue->deleteJobFile(QStringLiteral("job1.pdf"));
    addJob(QStringLiteral("job1"), "[PrintPara]\nDocName=again.pdf\n", 2);
    m_queue->timerCallback();
    QCOMPARE(announcedNames(), (QStringList { "one.pdf", "again.pdf" }));
}

void TestJobQueue::backupFailureStillTakesTheJobOut()
{
    m_host.options.keepJobFiles = true;
    m_queue->setBackupPath(QStringLiteral("/proc/halcyra-no-such-dir/backupjobs"));
    addJob(QStringLiteral("job1"), "[PrintPara]\nDocName=one.pdf\n");
    Logging::startCapture();
    m_queue->timerCallback();
    m_queue->timerCallback();
    const QStringList log = Logging::takeCaptured();

    QCOMPARE(announcedNames(), QStringList { "one.pdf" });
    QVERIFY(log.contains(QStringLiteral("move job file job1.pdf to backup dir failed")));
    QVERIFY(folderFiles().isEmpty());
}

void TestJobQueue::logoutDuringPromptStopsThePass()
{
    m_host.account = QStringLiteral("bob");
    m_host.confirmDefault = true;
    m_host.onQuestion = [this](const QString&) { m_queue->stopJobTimer(); };
    addJob(QStringLiteral("job1"), "[AppPara]\nColor=1\nDuplexType=1\n[PrintPara]\nDocName=one.pdf\n");
    addJob(QStringLiteral("job2"), "[AppPara]\nColor=0\nDuplexType=1\n[PrintPara]\nDocName=two.pdf\n");
    m_queue->initialCheck4JobPath(); // asks about the waiting jobs; the logout happens right there
    QCOMPARE(m_host.eventsOf(QStringLiteral("existing")).size(), 1);

    QCOMPARE(announced(), 0);
    QVERIFY(!m_queue->isJobTimerActive());
    // Nothing of the logged-out user's is submitted, and nothing is thrown away either.
    QCOMPARE(folderFiles(), (QStringList { "job1", "job1.pdf", "job2", "job2.pdf" }));

    // Logged in again: a timer pass; the colour question comes and the logout happens while it is open.
    m_host.onQuestion = nullptr;
    m_queue->initialCheck4JobPath();
    QCOMPARE(confirmed(), 2);
    QVERIFY(m_queue->isJobTimerActive());

    addJob(QStringLiteral("job3"), "[AppPara]\nColor=1\nDuplexType=1\n[PrintPara]\nDocName=three.pdf\n");
    addJob(QStringLiteral("job4"), "[AppPara]\nColor=0\nDuplexType=1\n[PrintPara]\nDocName=four.pdf\n");
    m_host.onQuestion = [this](const QString&) { m_queue->stopJobTimer(); };
    m_queue->timerCallback();
    QCOMPARE(announced(), 2);
    QVERIFY(!m_queue->isJobTimerActive());
    QCOMPARE(folderFiles(), (QStringList { "job3", "job3.pdf", "job4", "job4.pdf" }));
}

void TestJobQueue::logoutDuringUploadLeavesTimerStopped()
{
    m_host.options.showProgressFileSizeLimitMiB = 1;
    m_host.onProgressValue = [this](int) { m_queue->stopJobTimer(); };
    m_queue->initialCheck4JobPath();
    QVERIFY(m_queue->isJobTimerActive());
    writeFile(inFolder(QStringLiteral("job1")), "[PrintPara]\nDocName=big.pdf\n");
    QByteArray big = PdfMaker::make(1);
    big.append(QByteArray(2 * 1048576, ' '));
    writeFile(inFolder(QStringLiteral("job1.pdf")), big);
    addJob(QStringLiteral("job2"), "[PrintPara]\nDocName=two.pdf\n");

    m_queue->timerCallback();

    // The upload under way stops at the logout and nothing is confirmed for the old account; both jobs wait
    // for the next login.
    QCOMPARE(announcedNames(), QStringList { "big.pdf" });
    QCOMPARE(confirmed(), 0);
    QCOMPARE(folderFiles(), (QStringList { "job1", "job1.pdf", "job2", "job2.pdf" }));
    QVERIFY(!m_queue->isJobTimerActive());
}

void TestJobQueue::startupDuringRunningPassWaits()
{
    m_host.account = QStringLiteral("bob");
    m_host.confirmDefault = true;
    m_queue->initialCheck4JobPath();
    addJob(QStringLiteral("job1"), "[AppPara]\nColor=1\nDuplexType=1\n[PrintPara]\nDocName=one.pdf\n");
    // Logout and a new login while the colour question of a pass is open.
    m_host.onQuestion = [this](const QString& text) {
        if (text.startsWith(QLatin1String("You are not allowed"))) {
            m_queue->stopJobTimer();
            m_queue->initialCheck4JobPath();
            QVERIFY(m_host.eventsOf(QStringLiteral("existing")).isEmpty());
        }
    };
    m_queue->timerCallback();
    QCOMPARE(announced(), 0);
    QVERIFY(!m_queue->isJobTimerActive());

    // The start-up pass of the new login runs once the old pass has ended.
    m_host.onQuestion = nullptr;
    QTRY_COMPARE(m_host.eventsOf(QStringLiteral("existing")).size(), 1);
    QCOMPARE(announcedNames(), QStringList { "one.pdf" });
    QVERIFY(folderFiles().isEmpty());
    QVERIFY(m_queue->isJobTimerActive());
}

void TestJobQueue::hostileEntriesAreNeverRead()
{
    // A private file outside the job folder that links in the folder point at.
    const QString secret = m_home->path() + QStringLiteral("/.ssh/id_rsa");
    QVERIFY(QDir().mkpath(QFileInfo(secret).absolutePath()));
    writeFile(secret, "-----BEGIN PRIVATE KEY-----\n");
    QVERIFY(QFile::link(secret, inFolder(QStringLiteral("secret.pdf"))));
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), inFolder(QStringLiteral("zero.pdf"))));
    QCOMPARE(::mkfifo(QFile::encodeName(inFolder(QStringLiteral("fifo.pdf"))).constData(), 0600), 0);
    QVERIFY(QDir().mkdir(inFolder(QStringLiteral("dir.pdf"))));
    // Regular PDFs whose parameter file is a FIFO, a link to a device, or far too large.
    writeFile(inFolder(QStringLiteral("job2.pdf")), PdfMaker::make(1));
    QCOMPARE(::mkfifo(QFile::encodeName(inFolder(QStringLiteral("job2"))).constData(), 0600), 0);
    writeFile(inFolder(QStringLiteral("job3.pdf")), PdfMaker::make(1));
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), inFolder(QStringLiteral("job3"))));
    addJob(QStringLiteral("job4"), "[PrintPara]\nDocName=huge.pdf\n" + QByteArray(64 * 1024, ';'));

    // Even a link the sweep has not seen yet is refused by the reader and the page counter.
    QVERIFY(!JobParamReader::checkParamFile(inFolder(QStringLiteral("secret.pdf"))));
    writeFile(m_home->path() + QStringLiteral("/real.pdf"), PdfMaker::make(2));
    QVERIFY(QFile::link(m_home->path() + QStringLiteral("/real.pdf"), m_home->path() + QStringLiteral("/link.pdf")));
    QCOMPARE(JobParamReader::pageCount(m_home->path() + QStringLiteral("/link.pdf")), 0);

    Logging::startCapture();
    m_queue->timerCallback(); // a blocking open or an endless read would never return
    m_queue->timerCallback();
    const QStringList log = Logging::takeCaptured();

    // Only job3 was sent: its link was removed, so it went with the defaults of a missing parameter file.
    QCOMPARE(announcedNames(), QStringList { QStringLiteral("job3.pdf") });
    for (const FakeRequest& upload : m_server->requestsTo(QStringLiteral("/Job/BAS_UploadJobFile"))) {
        QVERIFY(!upload.body.contains("PRIVATE KEY"));
        QVERIFY(!upload.body.contains(QByteArray(64, '\0')));
    }
    QFile secretFile(secret);
    QVERIFY(secretFile.open(QIODevice::ReadOnly));
    QCOMPARE(secretFile.readAll(), QByteArray("-----BEGIN PRIVATE KEY-----\n"));
    // Links are gone; FIFOs and the directory stay, untouched; the oversized job is refused and removed; job2,
    // whose parameter file cannot be opened, waits (the user is told if it stays so).
    QCOMPARE(QDir(folder()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList { "dir.pdf", "fifo.pdf", "job2", "job2.pdf" }));
    QVERIFY(log.contains(QStringLiteral("Can't read the job param file %1: too large").arg(inFolder("job4"))));
    QVERIFY(log.contains(QStringLiteral("Can't open the job param file for %1").arg(inFolder("job2"))));
    // One stored message per entry, not one per pass.
    QStringList notices;
    for (const QString& text : m_host.textsOf(QStringLiteral("stored"))) {
        if (text.contains(QLatin1String("in the job folder"))) {
            notices << text.section(QLatin1Char(' '), 0, 0);
        }
    }
    notices.sort();
    QCOMPARE(notices, (QStringList { "dir.pdf", "fifo.pdf", "job2", "job3", "secret.pdf", "zero.pdf" }));
    QVERIFY(m_queue->isJobTimerActive());
}

void TestJobQueue::jobFolderIsPrivate()
{
    // An existing folder open to others is repaired; a folder that is a link is not used at all.
    QVERIFY(QFile::setPermissions(folder(), QFileDevice::Permissions(0x7755)));
    JobQueue repaired(&m_host);
    m_host.listen(&repaired);
    QVERIFY(repaired.initJobControlOption());
    QCOMPARE(repaired.jobPath(), folder());
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(folder()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));

    const QString elsewhere = m_home->path() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkdir(elsewhere));
    writeIni("[Job]\nPath=linked\n");
    QVERIFY(QFile::link(elsewhere, m_home->dataPath() + QStringLiteral("/linked")));
    writeFile(elsewhere + QStringLiteral("/job1"), "[AppPara]\nColor=0\n");
    writeFile(elsewhere + QStringLiteral("/job1.pdf"), PdfMaker::make(1));
    JobQueue linked(&m_host);
    m_host.listen(&linked);
    QVERIFY(linked.initJobControlOption());
    QVERIFY(linked.jobPath().isEmpty());
    linked.timerCallback();
    QCOMPARE(announced(), 0);
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files, QDir::Name), (QStringList { "job1", "job1.pdf" }));
}

QTEST_MAIN(TestJobQueue)
#include "tst_jobqueue.moc"

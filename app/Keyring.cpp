/*
 * Stores, reads and removes one password under a fixed service name and key through qtkeychain
 * jobs. Each call creates a job, turns off the insecure fallback so nothing is written outside the
 * keyring, and runs it with Run. Run blocks in a local event loop for at most ten seconds, then
 * maps the job's error to a KeyringStatus.
 */
#include "Keyring.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {
const char* const kService = "DidUvoz Console";
const char* const kKey = "password";
constexpr int kAnswerWithinMs = 10000;

// Runs the job to its end; a job still running when the time is up deletes itself when it ends.
KeyringStatus Run(QKeychain::Job* job) {
    // Auto-delete is off so the job still exists when its error and text are read after it
    // finishes.
    job->setAutoDelete(false);
    job->setKey(QString::fromUtf8(kKey));
    bool finished = false;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(kAnswerWithinMs, &loop, &QEventLoop::quit);
    job->start();
    // The job can finish inside start(); entering the loop then would wait for the timer to fire.
    if (!finished) loop.exec();
    if (!finished) {
        // On timeout the late finished signal must not reach the loop or the local flag, both gone
        // when Run returns; the job then deletes itself when it ends.
        QObject::disconnect(job, nullptr, &loop, nullptr);
        job->setAutoDelete(true);
        return KeyringStatus::Unreachable;
    }
    const QKeychain::Error error = job->error();
    job->deleteLater();
    switch (error) {
    case QKeychain::NoError: return KeyringStatus::Ok;
    case QKeychain::EntryNotFound: return KeyringStatus::NotFound;
    default: return KeyringStatus::Unreachable;
    }
}
}  // namespace

KeyringStatus CSystemKeyring::Read(QString& password) {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromUtf8(kService));
    job->setInsecureFallback(false);
    const KeyringStatus status = Run(job);
    // The text is read before deleteLater takes effect, because deletion waits for the event loop.
    if (status == KeyringStatus::Ok) password = job->textData();
    return status;
}

KeyringStatus CSystemKeyring::Write(const QString& password) {
    auto* job = new QKeychain::WritePasswordJob(QString::fromUtf8(kService));
    job->setInsecureFallback(false);
    job->setTextData(password);
    return Run(job);
}

KeyringStatus CSystemKeyring::Remove() {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromUtf8(kService));
    job->setInsecureFallback(false);
    return Run(job);
}

#include "core/output/clean_aside.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <memory>
#include <new>

namespace sorrel {

namespace {

CompletedOutput lost(Elided whole)
{
    CompletedOutput done;
    try {
        done.text = elisionLine(whole);
    } catch (const std::bad_alloc &) {
        // Not even the line: the block is left empty.
    }
    return done;
}

} // namespace

void cleanAside(QObject *context, std::function<CompletedOutput()> work,
                std::function<void(const CompletedOutput &)> then, Elided whole)
{
    auto promise = std::make_shared<QPromise<CompletedOutput>>();
    QFuture<CompletedOutput> result = promise->future();
    promise->start();
    // The continuation runs on the application's thread, always later: it is attached
    // before the work starts, so a quick worker cannot run it inside this call. `context`
    // going away (the instance was closed) only drops the result: Qt asserts that a
    // continuation's own context outlives the work, so the context is checked here.
    result.then(QCoreApplication::instance(),
                [guard = QPointer<QObject>(context), then = std::move(then),
                 whole](const CompletedOutput &done) {
                    if (!guard)
                        return;
                    try {
                        then(done);
                    } catch (const std::bad_alloc &) {
                        try {
                            then(lost(whole));
                        } catch (const std::bad_alloc &) {
                            // The block stays as it is; the next output tries again.
                        }
                    }
                });
    // An exception that left the worker or the continuation would end the app: the block
    // takes the line that says its output went instead.
    QThreadPool::globalInstance()->start([promise, work = std::move(work), whole] {
        try {
            promise->addResult(work());
        } catch (const std::bad_alloc &) {
            promise->addResult(lost(whole));
        }
        promise->finish();
    });
}

} // namespace sorrel

#include "core/output/clean_aside.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <memory>

namespace sorrel {

void cleanAside(QObject *context, std::function<CompletedOutput()> work,
                std::function<void(const CompletedOutput &)> then)
{
    auto promise = std::make_shared<QPromise<CompletedOutput>>();
    QFuture<CompletedOutput> result = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
        promise->addResult(work());
        promise->finish();
    });
    // The continuation runs on the application's thread; `context` going away (the
    // instance was closed) only drops the result. Qt asserts that a continuation's own
    // context outlives the work, so the context is checked here instead.
    result.then(
        QCoreApplication::instance(),
        [guard = QPointer<QObject>(context), then = std::move(then)](const CompletedOutput &done) {
            if (guard)
                then(done);
        });
}

} // namespace sorrel

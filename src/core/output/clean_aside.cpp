#include "core/output/clean_aside.h"

#include <QFuture>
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
    result.then(context, std::move(then));
}

} // namespace sorrel

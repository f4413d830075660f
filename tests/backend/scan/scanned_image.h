// A synthetic image written to a temporary folder and scanned by a listed engine on its worker thread,
// for tests that start from a finished scan. Members are public for the tests; one test thread only.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine_harness.h"
#include "scan_helpers.h"

namespace korvel::test::scan {

struct ScannedImage {
    QTemporaryDir dir;
    std::unique_ptr<SyntheticImage> image;
    std::unique_ptr<WorkerEngine<ListedEngine>> worker;
    std::unique_ptr<Receiver> receiver;

    // Every third file is split in two runs; the image is written as fileName inside dir.
    ScannedImage(std::vector<PlannedFile> plan, const QString& fileName)
    {
        image = std::make_unique<SyntheticImage>(std::move(plan), 0, true);
        const QString path = dir.filePath(fileName);
        EXPECT_TRUE(image->write(path));
        worker = std::make_unique<WorkerEngine<ListedEngine>>(image->files(), 1024 * 1024);
        receiver = std::make_unique<Receiver>(worker->engine, true);
        worker->engine->enableBatchFlowControl();
        worker->engine->prepare();
        worker->queue([e = worker->engine, path] { e->scan(path, true, 3, recovery::fileCategories()); });
        EXPECT_TRUE(waitUntil([&] { return !receiver->finished.empty(); }));
    }
};

}  // namespace korvel::test::scan

// Steps of a real recovery task for the destination, completion and history page tests: the controller
// scans a disk image made by tests/fixtures (located through KORVEL_FIXTURES) with the deleted-file
// scenario, the file dialogs answering through the test runner's scripted seam. A scan is kept for the
// next test of the same file until a test replaces the files with its own.

let scannedPath = ""

// The path of a fixture image, or "" when the fixture folder is not known to this run.
function fixture(name) {
    const folder = uiTest.environment("KORVEL_FIXTURES")
    return folder === "" ? "" : folder + "/" + name
}

// Leaves the controller idle, without an error or a selection, on the scenario page.
function reset(test) {
    uiTest.releaseWorker()
    test.tryVerify(() => !recovery.busy, 30000, "the controller is idle")
    recovery.dismissError()
    recovery.files.selectGroup("", "", false)
    recovery.page = 0
}

// An empty file list for a test that adds files of its own.
function ownFiles() {
    scannedPath = ""
    uiTest.clearFiles()
}

// Scans the fixture image to the end with the deleted-file scenario, or reuses the scan this file made
// last when `fresh` is not asked for. A fixture its script could not make here skips the test with the
// reason the script recorded; one missing without a reason fails it.
function scan(test, name, fresh) {
    const path = fixture(name)
    if (path === "" || uiTest.filesBelow(path.substring(0, path.lastIndexOf("/"))).indexOf(name) < 0) {
        const reason = uiTest.fixtureSkipReason(name)
        if (reason !== "")
            test.skip("the disk-image fixture " + name + " was not made here: " + reason)
        test.fail("the disk-image fixture " + name + " is missing and its script recorded no reason "
                  + "(the fixtures.disk_images test makes it)")
    }
    reset(test)
    if (!fresh && scannedPath === path && recovery.source === path && recovery.files.count > 0)
        return path
    recovery.newTask()
    uiTest.prepareDataFolder()
    recovery.selectScenario(1)
    test.tryVerify(() => recovery.state === "idle", 60000, "device enumeration ends")
    uiTest.queueDialogAnswers([path])
    recovery.chooseImage()
    test.compare(recovery.source, path)
    recovery.allCategories(true)
    recovery.startScan()
    test.tryVerify(() => !recovery.busy, 120000, "the scan ends")
    test.compare(recovery.state, "complete", recovery.phase)
    test.verify(recovery.files.count > 0, "files found")
    scannedPath = path
    return path
}

// Selects every found file.
function selectAll() {
    recovery.files.selectGroup("", "", true)
}

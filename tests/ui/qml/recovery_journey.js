// Steps of a real recovery task for the destination, completion and history page tests: the controller
// scans a disk image made by tests/fixtures (located through KORVEL_FIXTURES) with the deleted-file
// scenario, the file dialogs answering through the test runner's scripted seam.

// The path of a fixture image, or "" when the fixture folder is not known to this run.
function fixture(name) {
    const folder = uiTest.environment("KORVEL_FIXTURES")
    return folder === "" ? "" : folder + "/" + name
}

// Leaves the controller idle on the scenario page with no files, no error and no pending dialogs.
function reset(test) {
    uiTest.releaseWorker()
    test.tryVerify(() => !recovery.busy, 30000, "the controller is idle")
    recovery.newTask()
    recovery.dismissError()
    uiTest.clearFiles()
}

// Scans the fixture image to the end with the deleted-file scenario (or the one given); skips the test
// when the fixture is not available.
function scan(test, name, scenario) {
    const path = fixture(name)
    if (path === "" || uiTest.filesBelow(path.substring(0, path.lastIndexOf("/"))).indexOf(name) < 0)
        test.skip("the disk-image fixture " + name + " is not made here (run the fixtures.disk_images test)")
    reset(test)
    uiTest.prepareDataFolder()
    recovery.selectScenario(scenario === undefined ? 1 : scenario)
    test.tryVerify(() => recovery.state === "idle", 60000, "device enumeration ends")
    uiTest.queueDialogAnswers([path])
    recovery.chooseImage()
    test.compare(recovery.source, path)
    recovery.allCategories(true)
    recovery.startScan()
    test.tryVerify(() => !recovery.busy, 120000, "the scan ends")
    test.compare(recovery.state, "complete", recovery.phase)
    test.verify(recovery.files.count > 0, "files found")
    return path
}

// Selects every found file.
function selectAll() {
    recovery.files.selectGroup("", "", true)
}

// The preview tests' volume: preview_volume.img, made by tests/fixtures/make_preview_volume.sh, scanned
// through the real controller and checked against the manifest the script wrote. A sample the script
// could not plant because its tool is missing is excused there ("# unplanted.<name>=<reason>") and its
// test skips with that reason; anything else missing is a failure.

const image = "preview_volume.img"

// Takes the volume as the scan source. Returns "" when it is taken, or what this machine lacks for
// making it (the tests then skip with it); fails when the controller refused it or it is missing
// without a recorded reason.
function use(test) {
    if (uiTest.useFixtureImage(image))
        return ""
    const lack = uiTest.lacking()
    if (lack === "")
        test.fail(image + " was refused as the scan source, or is missing without a reason its script "
                  + "recorded: " + recovery.error)
    return lack
}

// The found file called name (compared without case), or -1.
function idNamed(name) {
    for (let row = 0; row < recovery.results.count; ++row) {
        const id = recovery.results.idAt(row)
        if (recovery.files.get(id).fileName.toLowerCase() === name.toLowerCase())
            return id
    }
    return -1
}

// After the scan: every file the manifest says was planted is among the results.
function checkScan(test) {
    const manifest = uiTest.fixtureManifest(image)
    test.verify(manifest.files !== undefined && manifest.files.length > 0,
                image + " has a manifest that lists its files")
    const missing = manifest.files.filter(name => idNamed(name) < 0)
    test.compare(missing.join(", "), "", "planted files that the scan did not find")
}

// The found file called name. Skips when the manifest says it was not planted because its tool is
// missing; fails when it was planted, or not excused, and the scan did not find it.
function found(test, name) {
    const id = idNamed(name)
    if (id >= 0)
        return id
    const why = (uiTest.fixtureManifest(image).facts || {})["unplanted." + name]
    if (why !== undefined && why !== "")
        test.skip(name + " was not planted on " + image + ": " + why)
    test.fail(name + " is not among the files found on " + image + " and its manifest does not excuse it")
    return -1
}

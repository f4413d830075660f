#include "appearance.h"

#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "contrast_source.h"

namespace {

using recovery::Appearance;

// A desktop whose contrast setting the test flips, announcing it like the real one does.
class FakeContrastSource : public platform::ContrastSource {
public:
    explicit FakeContrastSource(std::optional<bool> start) : value(start) {}
    std::optional<bool> HighContrast() override
    {
        ++reads;
        return value;
    }
    void Watch(std::function<void()> changed) override { notify = std::move(changed); }
    // The real source can still hold a notice on its way when it goes; this one hands its callback
    // over, so a test can deliver that notice after the appearance is gone.
    ~FakeContrastSource() override
    {
        if (leftBehind)
            *leftBehind = std::move(notify);
    }

    std::optional<bool> value;
    std::function<void()> notify;
    std::function<void()>* leftBehind = nullptr;
    int reads = 0;
};

struct Fixture {
    explicit Fixture(std::optional<bool> start)
    {
        auto owned = std::make_unique<FakeContrastSource>(start);
        source = owned.get();
        appearance = std::make_unique<Appearance>(std::move(owned));
    }
    FakeContrastSource* source;
    std::unique_ptr<Appearance> appearance;
};

// Lets the zero-delay refresh posted by a desktop notice run.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

TEST(Appearance, StartsInHighContrastWithTheSystemColours)
{
    Fixture f(true);
    const QPalette app = QGuiApplication::palette();
    EXPECT_TRUE(f.appearance->highContrast());
    EXPECT_EQ(f.appearance->foreground(), app.color(QPalette::Active, QPalette::WindowText));
    EXPECT_EQ(f.appearance->background(), app.color(QPalette::Active, QPalette::Window));
    EXPECT_EQ(f.appearance->highlight(), app.color(QPalette::Active, QPalette::Highlight));
    EXPECT_EQ(f.appearance->highlightedText(), app.color(QPalette::Active, QPalette::HighlightedText));
    // Base and Text take the window colours in every group; disabled text the grey text.
    const QPalette p = f.appearance->systemPalette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        EXPECT_EQ(p.color(group, QPalette::Base), app.color(QPalette::Active, QPalette::Window));
        EXPECT_EQ(p.color(group, QPalette::Window), app.color(QPalette::Active, QPalette::Window));
        EXPECT_EQ(p.color(group, QPalette::Link), app.color(QPalette::Active, QPalette::Link));
    }
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), app.color(QPalette::Disabled, QPalette::WindowText));
}

TEST(Appearance, NormalModeReportsTheApplicationPaletteUnchanged)
{
    for (std::optional<bool> start : {std::optional<bool>(false), std::optional<bool>()}) {
        Fixture f(start);
        EXPECT_FALSE(f.appearance->highContrast());
        EXPECT_EQ(f.appearance->systemPalette(), QGuiApplication::palette());
    }
}

TEST(Appearance, ToggleEmitsOnceAndRepeatedNoticesEmitNothing)
{
    Fixture f(true);
    QSignalSpy changed(f.appearance.get(), &Appearance::changed);

    f.source->value = false;
    // Several notices for one change (the desktop sends more than one): one signal.
    f.source->notify();
    f.source->notify();
    f.source->notify();
    EXPECT_EQ(changed.count(), 0) << "the refresh waits for the event loop";
    settle();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(f.appearance->highContrast());

    f.appearance->refresh();
    EXPECT_EQ(changed.count(), 1) << "nothing new, nothing emitted";

    f.source->value = true;
    f.source->notify();
    settle();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(f.appearance->highContrast());
}

TEST(Appearance, ApplicationPaletteChangesAreFollowed)
{
    for (bool high : {false, true}) {
        Fixture f(high);
        QSignalSpy changed(f.appearance.get(), &Appearance::changed);
        const QPalette original = QGuiApplication::palette();
        QPalette changedPalette = original;
        changedPalette.setColor(QPalette::WindowText, QColor("#123456"));
        changedPalette.setColor(QPalette::Window, QColor("#fedcba"));
        QGuiApplication::setPalette(changedPalette);
        settle();
        EXPECT_EQ(changed.count(), 1) << high;
        EXPECT_EQ(f.appearance->foreground(), QColor("#123456")) << high;
        EXPECT_EQ(f.appearance->background(), QColor("#fedcba")) << high;
        EXPECT_EQ(f.appearance->highContrast(), high);
        QGuiApplication::setPalette(original);
        settle();
        EXPECT_EQ(changed.count(), 2) << high;
    }
}

TEST(Appearance, NoticesAfterDestructionAreHarmless)
{
    std::function<void()> leftBehind;
    auto owned = std::make_unique<FakeContrastSource>(false);
    owned->leftBehind = &leftBehind;
    FakeContrastSource* source = owned.get();
    auto appearance = std::make_unique<Appearance>(std::move(owned));
    ASSERT_TRUE(bool(source->notify));
    appearance.reset();
    // Whatever callback the source still held at its end must not reach the freed appearance: the
    // sanitizers report it if it does.
    if (leftBehind)
        leftBehind();
    settle();
}

}  // namespace

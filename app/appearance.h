// Follows the desktop's high-contrast setting and hands its colours to the window as the context
// object "appearance". It never changes the application palette; it only reports.
//
// User-interface thread only. The state changes only in refresh(), which runs once in the
// constructor, at once on every application palette change, and from the event loop (a zero-delay
// single shot) after the desktop reports a change of its contrast setting.
#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>

#include <memory>

namespace platform {
class ContrastSource;
}

namespace recovery {

class Appearance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool highContrast READ highContrast NOTIFY changed)
    Q_PROPERTY(QPalette systemPalette READ systemPalette NOTIFY changed)
    Q_PROPERTY(QColor foreground READ foreground NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor highlight READ highlight NOTIFY changed)
    Q_PROPERTY(QColor highlightedText READ highlightedText NOTIFY changed)

public:
    explicit Appearance(QObject* parent = nullptr);
    // Tests hand in their own source; null means the desktop's.
    explicit Appearance(std::unique_ptr<platform::ContrastSource> source, QObject* parent = nullptr);
    ~Appearance() override;

    bool highContrast() const { return m_highContrast; }
    QPalette systemPalette() const { return m_systemPalette; }
    QColor foreground() const;
    QColor background() const;
    QColor highlight() const;
    QColor highlightedText() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void refresh();

signals:
    void changed();

private:
    std::unique_ptr<platform::ContrastSource> m_source;
    bool m_highContrast = false;
    QPalette m_systemPalette;
};

}  // namespace recovery

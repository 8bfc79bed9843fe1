// The editing rows' small controls: whole gestures from the slider, the double-click reset, the
// jump to a clicked point, and the floating-point field's validity reports.

#include "editing/slider_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include <memory>

namespace {

// A 0..100 horizontal slider, 220 pixels wide, in the Fusion style so that positions come from
// one known style.
struct SliderFixture {
    // A widget does not own the style given to setStyle, so the fixture holds it. Members are
    // destroyed in reverse order, hence the style is declared before the slider that uses it.
    std::unique_ptr<QStyle> style { QStyleFactory::create(QStringLiteral("Fusion")) };
    SliderDblClick slider { Qt::Horizontal };

    SliderFixture()
    {
        slider.setStyle(style.get());
        slider.setRange(0, 100);
        slider.resize(220, 24);
        slider.show();
        // Mouse positions and the handle's rectangle rely on a shown widget. This is a
        // constructor, where the ASSERT macros cannot be used because they return, so a failure is
        // only recorded.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&slider));
    }
    // Detaches the style before either member is destroyed, so the slider holds no pointer to it
    // while being torn down.
    ~SliderFixture() { slider.setStyle(nullptr); }

    // Where the style draws the handle's centre for `value` (the slider's value is kept).
    QPoint handleCentreAt(int value)
    {
        // The slider is moved to the asked value, measured and put back. It is not pressed
        // meanwhile, so no sliderMoved is emitted; the first test relies on this, as its spies
        // already exist when it asks for the target.
        const int kept = slider.value();
        slider.setValue(value);
        // QSlider keeps its own option-filling method protected, so the fields the style needs for
        // the handle are set by hand. With upsideDown false the minimum lies at the left.
        QStyleOptionSlider option;
        option.initFrom(&slider);
        option.subControls = QStyle::SC_None;
        option.orientation = slider.orientation();
        option.minimum = slider.minimum();
        option.maximum = slider.maximum();
        option.sliderPosition = slider.sliderPosition();
        option.sliderValue = slider.value();
        option.upsideDown = false;
        const QPoint centre
            = slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider).center();
        slider.setValue(kept);
        return centre;
    }

    // Delivers the event straight to the slider, so keyboard focus does not matter. The autoRepeat
    // flag is what tells a key being held from a real press or release.
    void sendKey(QEvent::Type type, int key, bool autoRepeat)
    {
        QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(&slider, &event);
    }

    void sendWheel(int steps)
    {
        // A standard wheel notch is 120 units, so steps = -2 sends -240 in one single event. The
        // position is the slider's middle, where the event would land with the pointer over it.
        const QPointF at(slider.width() / 2.0, slider.height() / 2.0);
        QWheelEvent event(at, slider.mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(&slider, &event);
    }
};

// Collects the first argument of each recorded call in order, so a test can compare the whole
// series of reported positions at once.
QList<int> firstInts(const QSignalSpy& spy)
{
    QList<int> values;
    for (const QList<QVariant>& call : spy)
        values.append(call.at(0).toInt());
    return values;
}

TEST(SliderDblClick, ClickBesideTheHandleJumpsThereAndEndsTheGestureOnRelease)
{
    SliderFixture f;
    QSignalSpy moved(&f.slider, &QSlider::sliderMoved);
    QSignalSpy released(&f.slider, &SliderDblClick::signalSliderDblClickReleased);
    const QPoint target = f.handleCentreAt(70);

    // The slider stands at 0, and a plain QSlider would normally move by one page towards a click
    // in the groove. Here the press itself must reach 70 with a single move, while the end of the
    // gesture waits for the release.
    QTest::mousePress(&f.slider, Qt::LeftButton, Qt::NoModifier, target);
    EXPECT_EQ(70, f.slider.value()) << "a jump, not a page step";
    EXPECT_EQ(QList<int> { 70 }, firstInts(moved));
    EXPECT_EQ(0, released.count());
    QTest::mouseRelease(&f.slider, Qt::LeftButton, Qt::NoModifier, target);
    EXPECT_EQ(1, released.count());
}

TEST(SliderDblClick, DragAwayAndBackEndsWithoutAGesture)
{
    SliderFixture f;
    f.slider.setValue(50);
    QSignalSpy released(&f.slider, &SliderDblClick::signalSliderDblClickReleased);
    // The press lands on the handle, so it starts a drag instead of a jump. The 60 pixels to the
    // right are enough to leave 50, and going back makes the position at release equal to the one
    // at the press.
    const QPoint start = f.handleCentreAt(50);
    QTest::mousePress(&f.slider, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(&f.slider, start + QPoint(60, 0));
    EXPECT_NE(50, f.slider.sliderPosition());
    QTest::mouseMove(&f.slider, start);
    QTest::mouseRelease(&f.slider, Qt::LeftButton, Qt::NoModifier, start);
    EXPECT_EQ(50, f.slider.sliderPosition());
    EXPECT_EQ(0, released.count());
}

TEST(SliderDblClick, DoubleClickOnTheHandleRestoresTheDefault)
{
    SliderFixture f;
    f.slider.setDefaultValue(30);
    f.slider.setValue(40);
    // One list gathers all three signals because their order matters: the move to the default
    // comes first, then the notice of the double click, then the end of the gesture.
    QList<QString> order;
    QObject::connect(&f.slider, &QSlider::sliderMoved, [&](int v) { order.append(QStringLiteral("moved %1").arg(v)); });
    QObject::connect(
        &f.slider, &SliderDblClick::signalMouseDblClickReleased, [&] { order.append(QStringLiteral("default")); });
    QObject::connect(
        &f.slider, &SliderDblClick::signalSliderDblClickReleased, [&] { order.append(QStringLiteral("released")); });

    // A double click as the window system delivers it: press, release, double click, release.
    const QPointF at = f.handleCentreAt(40);
    for (const QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
             QEvent::MouseButtonRelease }) {
        // A mouse event lists the buttons still down after it, so the releases carry none. The
        // first press and release leave the value at 40 and must emit nothing, or the list below
        // would have more than three entries.
        const bool down = type != QEvent::MouseButtonRelease;
        QMouseEvent event(
            type, at, f.slider.mapToGlobal(at), Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&f.slider, &event);
    }
    EXPECT_EQ(30, f.slider.value());
    EXPECT_EQ(
        (QList<QString> { QStringLiteral("moved 30"), QStringLiteral("default"), QStringLiteral("released") }), order);
}

TEST(SliderDblClick, HeldArrowKeyMovesOnEveryRepeatAndEndsOnceAtTheRelease)
{
    SliderFixture f;
    QSignalSpy moved(&f.slider, &QSlider::sliderMoved);
    QSignalSpy released(&f.slider, &SliderDblClick::signalSliderDblClickReleased);
    // A held key arrives as one real press, then pairs of release and press flagged as repeats,
    // then one real release. The three presses step from 0 to 1, 2 and 3, and the flagged releases
    // must not end the gesture.
    f.sendKey(QEvent::KeyPress, Qt::Key_Right, false);
    f.sendKey(QEvent::KeyRelease, Qt::Key_Right, true);
    f.sendKey(QEvent::KeyPress, Qt::Key_Right, true);
    f.sendKey(QEvent::KeyRelease, Qt::Key_Right, true);
    f.sendKey(QEvent::KeyPress, Qt::Key_Right, true);
    EXPECT_EQ(0, released.count());
    f.sendKey(QEvent::KeyRelease, Qt::Key_Right, false);
    EXPECT_EQ((QList<int> { 1, 2, 3 }), firstInts(moved));
    EXPECT_EQ(1, released.count());

    // Keys that do not move the slider end no gesture.
    f.sendKey(QEvent::KeyRelease, Qt::Key_A, false);
    EXPECT_EQ(1, released.count());
}

TEST(SliderDblClick, WheelGestureEndsHalfASecondAfterItsLastStepUnlessItCameBack)
{
    for (const bool comesBack : { false, true }) {
        SliderFixture f;
        f.slider.setValue(50);
        // Clicks on the handle at 50 before the spies exist, so whatever the click emits stays out
        // of the counts below.
        QTest::mouseClick(&f.slider, Qt::LeftButton, Qt::NoModifier, f.handleCentreAt(50));
        QSignalSpy moved(&f.slider, &QSlider::sliderMoved);
        QSignalSpy released(&f.slider, &SliderDblClick::signalSliderDblClickReleased);
        f.sendWheel(1);
        QTest::qWait(100);
        f.sendWheel(1);
        QTest::qWait(100);
        // The steps add up to +3 in one round and to 1 + 1 - 2 = 0 in the other. Starting from 50
        // of 100 leaves room both ways, so no step is cut off at an end of the range.
        f.sendWheel(comesBack ? -2 : 1);
        EXPECT_EQ(3, moved.count()) << comesBack;
        EXPECT_EQ(0, released.count()) << comesBack;
        // The extra 200 ms allow for a timer that fires late. The round that came back must stay
        // silent even then, as the value ends where the gesture began.
        QTest::qWait(SliderDblClick::k_wheel_gesture_ms + 200);
        EXPECT_EQ(comesBack ? 0 : 1, released.count()) << comesBack;
    }
}

TEST(EditValidatorDouble, ValuesTextsAndValidityReports)
{
    editValidatorDouble field(-20.0, 20.0);
    EXPECT_EQ(QStringLiteral("Min -20.00\nMax 20.00"), field.toolTip());
    QSignalSpy valid(&field, &editValidator::isValidInput);

    field.setValue(1.0);
    EXPECT_EQ(QStringLiteral("1.00"), field.text());
    EXPECT_TRUE(field.isValid());

    valid.clear();
    // A value set by code is shown even outside the range. It reports false and then true, so a
    // listener that keeps the last report ends up with a valid field.
    field.setValue(25.0);
    EXPECT_EQ(QStringLiteral("25.00"), field.text());
    ASSERT_EQ(2, valid.count());
    EXPECT_FALSE(valid.at(0).at(0).toBool());
    EXPECT_TRUE(valid.at(1).at(0).toBool());

    field.clear();
    valid.clear();
    // The same number typed by hand stays in the field as typed, without added decimals, but
    // leaves it invalid. The field is emptied first so that the keys do not append to "25.00".
    QTest::keyClicks(&field, QStringLiteral("25"));
    EXPECT_EQ(QStringLiteral("25"), field.text());
    EXPECT_FALSE(field.isValid());
}

TEST(EditValidatorDouble, LoneExponentIsRefusedUntilTheRangeIsChanged)
{
    // In the first two rows the key is swallowed: the text stays empty and the field valid. After
    // setRange the same letter gets in and makes the field invalid.
    const struct {
        QString typed;
        bool changeRange;
        QString shown;
        bool valid;
    } cases[] = {
        { QStringLiteral("e"), false, QString(), true },
        { QStringLiteral("E"), false, QString(), true },
        { QStringLiteral("e"), true, QStringLiteral("e"), false },
    };
    for (const auto& c : cases) {
        editValidatorDouble field;
        if (c.changeRange)
            field.setRange(-5.0, 5.0);
        QTest::keyClicks(&field, c.typed);
        EXPECT_EQ(c.shown, field.text()) << c.typed.toStdString() << c.changeRange;
        EXPECT_EQ(c.valid, field.isValid()) << c.typed.toStdString() << c.changeRange;
    }
    // The fourth argument is the number of decimals, so -1.5 reads as -1.500. The tooltip has to
    // follow the new range, not the one given at construction.
    editValidatorDouble field(0.0, 1.0, nullptr, 3);
    field.setRange(-1.5, 2.25);
    EXPECT_EQ(QStringLiteral("Min -1.500\nMax 2.250"), field.toolTip());
}

TEST(LabelDblClick, OnlyADoubleClickSignals)
{
    LabelDblClick label;
    QSignalSpy spy(&label, &LabelDblClick::signalLabelDblClickReleased);
    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(0, spy.count());
    // This sends a whole sequence of presses and releases, yet the signal comes once.
    QTest::mouseDClick(&label, Qt::LeftButton);
    EXPECT_EQ(1, spy.count());
}

} // namespace

// The running order: two ordered lists of cars. The track order holds every
// car race control knows, sorted by lap fraction, and gives each car its
// neighbours on the track; the race order holds the ranked cars, sorted by
// race distance (races) or by best lap (practice and qualifying), and gives
// each its race position. Race control sorts both as the session runs and
// carries them in its snapshot. Around the lists: the follow marker drawn
// above the car the viewed car must follow under caution, the lowest
// starter who led a lap, and the race-results widget.
#pragma once

#include "engine/QK3D/QKWidgets.h"
#include "engine/QKGameObject.h"
#include "engine/QKFrame.h"
#include "engine/QKMath.h"

#include <cstdint>

enum : uint32_t {
    RUNNING_ORDER_CARS = 40,
    RUNNING_ORDER_BY_DISTANCE = 0,
    RUNNING_ORDER_BY_BEST_LAP = 1,
    // t, r and the mode; the handles and the formation record come between.
    RUNNING_ORDER_SAVE_FIXED = 12,
    RUNNING_ORDER_NO_BEST_LAP = 655350,    // ms: the lap timer's "none"
    RUNNING_ORDER_MARKER_GREEN = 0xff00c800,
    RUNNING_ORDER_MARKER_RED = 0xffc80000,
};

// Appends the car to the track order, a ranked car also to the race order
// (an unranked one gets race position -1), then sorts. A car already held
// is left alone.
void RunningOrderAdd(QKObjectHandle car, uint32_t ranked);
// Takes the car out of both lists, closing the gaps; sorts unless the track
// order held only this car. A car not held is left alone.
void RunningOrderRemove(QKObjectHandle car);
void RunningOrderSort();
// The race-order entry at the position, QK_NO_OBJECT outside 0..r-1.
QKObjectHandle RunningOrderGetCar(int32_t position);
uint32_t RunningOrderCount();
// The track-order entry at the index (from the lowest lap fraction), and
// the count.
QKObjectHandle RunningOrderGetTrackCar(int32_t index);
uint32_t RunningOrderTrackCount();
// 0 race distance, 1 best lap; other values keep the comparison in force.
void RunningOrderSetMode(uint32_t mode);
uint32_t RunningOrderGetMode();
void RunningOrderReset();

// The comparisons: whether b (the later entry) must come before a.
bool RunningOrderCompareTrack(QKObjectHandle a, QKObjectHandle b);
bool RunningOrderCompareDistance(QKObjectHandle a, QKObjectHandle b);
bool RunningOrderCompareBestLap(QKObjectHandle a, QKObjectHandle b);

// The record: u32 t, u32 r, t and r handles, u32 mode, the formation
// queue's record. Save returns the bytes written; load the bytes read.
uint32_t RunningOrderSave(uint8_t *out);
uint32_t RunningOrderLoad(const uint8_t *in);
// The check of a saved record of size bytes before any load: t and r at
// most 40, r at most t, the lists' handles each once and the race order's
// within the track order, the formation record whole. 0 with the record's
// length in bytes, or -1 with why naming the field.
int32_t RunningOrderCheckRecord(const uint8_t *in, uint32_t size, uint32_t *bytes, char *why, uint32_t whySize);

// The marker resources, from start-up to shut-down.
void RunningOrderInit();
void RunningOrderShutdown();
// The follow marker above the car the viewed car follows under caution.
void RunningOrderDraw();
// Where the marker goes for a followed car whose frame chain translates to
// p (0.1 mm, z the depth): false outside 0 < z < 3500000, else the marker
// frame's translation.
bool RunningOrderMarkerPlace(const QKVector &p, QKVector *at);
// The frame the marker is drawn through; null before the init.
FrameNode *RunningOrderMarkerFrame();
// The marker's triangles (on the marker frame), drawn and emptied by each draw.
struct TriangleBatch;
TriangleBatch *RunningOrderMarkerTriangles();

// Of the first gResultsCount race positions, the car that led a lap and
// started lowest on the grid: its team index, 0 when no car led a lap.
uint8_t RunningOrderLowestStarter();

// ---- the results widget (RunningOrderWidget.cpp)
extern uint32_t gResultsCount;
extern int32_t gLapsLedLeader;            // team index of the laps-led bonus, -1 none
// Shared with the standings widgets: the first row shown, the rows shown,
// the rows hidden below.
extern int32_t gResultsFirstRow;
extern int32_t gResultsRowsShown;
extern int32_t gResultsRowsHidden;
extern uint32_t gResultsWinnerSettled;
extern uint32_t gResultsCatchupShown;
Widget *RunningOrderCreateWidget(uint32_t argument);
uint32_t RunningOrderWidgetUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void RunningOrderWidgetDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
// Settles the laps-led winner once every listed car has ended its race or
// run dry; 1 once settled.
uint32_t RunningOrderSettleWinner();
// The points shown for a race position: the standings' points of the
// place, 2 more for the laps-led winner once settled.
int32_t RunningOrderResultPoints(int32_t position, QKObjectHandle car);
// The number text of the widget: "0" to "55" from the table, larger
// numbers formatted.
const char *RunningOrderNumberText(int32_t n, char *buffer, uint32_t size);

/*
 * Picks what the pit radio says to the viewed driver and runs the yes/no menu of the pit offer. On
 * an update the spotter goes first, and while it is active the chatter is held back. Otherwise the
 * state of the race is turned into weights in the shared message table, and a random draw over
 * those weights decides whether one message is spoken. The weighing step must run before the
 * choice, because it also leaves the car handles and the speech context values that the spoken
 * message uses. Damage reports arrive separately as car events, and the menu hands its answer to
 * the race procedure.
 */
#include "game/race/PitRadio.h"

#include "engine/QKInput.h"
#include "engine/QKMath.h"
#include "engine/QKTimer.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarTick.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/MenuPages.h"
#include "game/frontend/SetupPage.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceRules.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/shell/GameControl.h"
#include "game/shell/Language.h"
#include "game/shell/Session.h"
#include "game/view/HudStubs.h"
#include "game/view/Speech.h"
#include "game/view/Views.h"
#include "platform/crt/crt_rand.h"

#include <cmath>
#include <cstdlib>

PitRadioMessage gPitRadioMessages[PIT_RADIO_MESSAGES];
// Time of the last chatter message or of the last reset; PitRadioChoose makes speech rarer for the
// ten seconds after it.
uint32_t gPitRadioLastTime = 0;
// Stored by PitRadioSetWeights so that PitRadioSay can name the same cars the weights were worked
// out for.
QKObjectHandle gRadioCarBehind = QK_NO_OBJECT, gRadioCarAhead = QK_NO_OBJECT, gRadioLeader = QK_NO_OBJECT;
// The mode is what was asked for, the state is what was last announced, and a nonzero active word
// keeps the chatter quiet.
uint32_t gSpotterMode = 0, gSpotterState = 0, gSpotterActive = 0;
int16_t gSpotterUtterance = 0;
// Indexed by damage bit: bit 0 gives phrase 171 and bit 9 gives 182. The order is not numeric, so
// keep it in step with the bits.
const int32_t gPitRadioDamagePhrases[10] = {171, 172, 173, 174, 176, 177, 179, 181, 180, 182};
// Indexed by menu slot, not by driver slot, and null while that slot has no menu.
Widget *gPitRadioMenus[PIT_RADIO_MENU_SLOTS];
Widget *gPitRadioItems[PIT_RADIO_MENU_SLOTS][2];

static void PitRadioDestroy(QKGameObject *) { PitRadioReset(); }
// No bytes are written here and the load below reads none, so the message table and spotter state
// are not carried in a save.
static uint32_t PitRadioSave(QKGameObject *, uint8_t *) { return 0; }
static void PitRadioLoad(QKGameObject *, const uint8_t *, uint32_t) {}

QKGameObjectClass gPitRadioClass = {
    0,       QKCLASS_UNREGISTERED, PitRadioUpdate, nullptr, PitRadioCreate, PitRadioDestroy, PitRadioSave,
    PitRadioLoad, nullptr,          nullptr,        PIT_RADIO_PERIOD, "PitRadio", 0,
};

namespace {

// Starting phrase of each message. Only messages 2 and 6 have theirs replaced later, by
// PitRadioSetWeights.
const int32_t kInitialPhrases[PIT_RADIO_MESSAGES] = {213, 214, 216, 215, 219, 228, 189, 191};
const float kMph100 = 8938.889f, kMph2 = 178.77777f;

// Menu and item words.
enum : uint32_t {
    // This layout is separate from the pit-stop menu's: there word 4 is the height and the
    // highlight bit is 0x2, so the two sets of constants must not be mixed.
    MENU_DRIVER = 0,
    MENU_SLOT = 1,
    MENU_SELECTED = 2,
    MENU_COUNT = 3,
    MENU_OPENED_AT = 4,
    ITEM_FLAGS = 0,
    ITEM_KIND = 1,
    ITEM_HIGHLIGHTED = 0x1,
};

bool SpeechOn() { return (gSessionFlags & PIT_RADIO_SPEECH_FLAG) != 0; }

int32_t &Slot(uint32_t s) { return gSpeechContext[s]; }

// The gap rule: a positive gap g (1/100 s) is stored in ms in the message's
// time slot and weighs 60000 / t, at most 100, unless it is within 0.2 s of
// the gap last said.
}  // namespace

// The time slot is written for any positive gap, even when no weight follows; a gap of zero or
// less leaves both untouched. For g = 150, t is 1500 ms and the weight 40. Gaps up to 0.6 s reach
// the ceiling of 100, those of 0.05 s or less get no weight, and beyond 60 s the division gives 0.
void PitRadioGapRule(PitRadioMessage *message, int16_t g, uint32_t slot)
{
    PitRadioMessage &m = *message;
    if (g <= 0) return;
    const int32_t t = 10 * int32_t(g);
    Slot(slot) = t;
    if (t > 50 && std::abs(m.lastValue - t) > 200) {
        const int32_t w = 60000 / t;
        m.weight = w < 100 ? w : 100;
    }
}

namespace {

bool BusyForRadio()
{
    return gFrontEndState != 0 || gFrontEndRequest != 0 || gCurrentMenuPage != nullptr ||
           gFrontEndPendingPage.set != 0;
}

// Turns a driver slot into an index for the menu arrays, or -1 when there is none, which callers
// must test before indexing.
int32_t MenuSlotOf(int32_t slot)
{
    const int32_t m = RaceProcedureMenuSlot(slot);
    return m >= 0 && m < int32_t(PIT_RADIO_MENU_SLOTS) ? m : -1;
}

}  // namespace

// Race positions count from 0 at the leader. The gap messages need a green track and more than a
// quarter lap covered. A lastValue is what was last said, so it mostly changes in PitRadioSay;
// messages 4 and 7 also adjust theirs here.
void PitRadioSetWeights(CarRecord *car)
{
    const uint32_t now = gQKCurrentTime;
    const int32_t n = int32_t(RunningOrderCount());
    const int32_t p = car->racePosition;
    Slot(SPEECH_SLOT_POSITION) = p;
    const QKObjectHandle me = RunningOrderGetCar(p);
    const bool green = gTrackCondition == 0;
    const bool going = car->raceDistance > 0.25f;
    PitRadioMessage *m = gPitRadioMessages;
    // Cleared on each pass, so a message can only be chosen while its condition holds now.
    for (uint32_t i = 0; i < PIT_RADIO_MESSAGES; i++) m[i].weight = 0;
    for (uint32_t i : {0u, 1u, 2u, 3u, 5u}) m[i].kind = int32_t(i);
    // Messages 4, 6 and 7 get their kind and first lastValue once, while the kind is still
    // negative. Starting message 7 at the present position keeps the first pass from looking like
    // a gained place.
    if (m[4].kind < 0) m[4].kind = 4, m[4].lastValue = -1;
    if (m[6].kind < 0) m[6].kind = 6, m[6].lastValue = -1;
    if (m[7].kind < 0) m[7].kind = 7, m[7].lastValue = p;

    if (p < n - 1 && green && going) {
        gRadioCarBehind = RunningOrderGetCar(p + 1);
        PitRadioGapRule(&m[0], LapTimesGetGap(gRadioCarBehind, me), SPEECH_SLOT_TIME1);
    }
    if (p > 0 && green && going) {
        gRadioCarAhead = RunningOrderGetCar(p - 1);
        PitRadioGapRule(&m[1], LapTimesGetGap(me, gRadioCarAhead), SPEECH_SLOT_TIME2);
    }
    Slot(SPEECH_SLOT_COUNT) = 0;
    gRadioLeader = RunningOrderGetCar(0);
    int32_t laps = 0;
    if (p > 0 && green && going) {
        const CarRecord *leader = CarGetRecord(gRadioLeader);
        // Whole laps only: a leader at 12.6 and a car at 10.9 give 1. Message 2 then speaks of
        // laps, and the time gap to the leader below is left out unless this is 0.
        laps = leader ? int32_t(std::trunc(leader->raceDistance - car->raceDistance)) : 0;
        Slot(SPEECH_SLOT_COUNT) = laps;
        if (laps > 0) {
            m[2].phrase = laps == 1 ? 217 : 216;
            m[2].weight = laps == m[2].lastValue ? 0 : 5;
        }
    }
    if (p >= 1 && laps == 0 && green && going) PitRadioGapRule(&m[3], LapTimesGetGap(me, gRadioLeader), SPEECH_SLOT_TIME3);

    const CarRecord *behind = CarGetRecord(car->nextCar);
    // Message 4 warns of the next car closing by more than 2 mph, once for each new handle.
    if (behind && int32_t(car->nextCar) != m[4].lastValue && car->speed > kMph100 && green && going) {
        const float c = behind->forwardSpeed - car->forwardSpeed;
        if (c > kMph2) {
            const AIVarsRecord *v = AIVarsOf(behind);
            const float d =
                (v && car->index >= 0 && car->index < int32_t(AIVARS_SLOTS) ? v->distance[car->index] : 0.0f) -
                20000.0f;
            // With c = 400 and d = 16000, s is 2 and the weight 60. From s = 5 on, the weight
            // depends on the distance alone and no longer on the closing speed.
            const float s = d / (c * 20.0f);
            // Already within the 20000 units the weight would grow past
            // the others' ceiling.
            const int32_t w = s < 5.0f ? 100 - int32_t(std::trunc(20.0f * s))
                                       : 100 - int32_t(std::trunc(100.0f * QKInverseLerpClamped(0.0f, 40000.0f, d)));
            m[4].weight = w < 100 ? w : 100;
        } else {
            // Reached only when the car behind is not the one last announced. Forgetting the old
            // handle lets that earlier car be announced again if it comes back.
            m[4].lastValue = -1;
        }
    }

    // Only in the first quarter of a lap, and not before one full lap is done. With 20 laps and a
    // distance of 17.1, three are to go.
    if (gCurrentSession == int32_t(SESSION_RACE) && gRaceLaps != -1 && car->lapFraction < 0.25f &&
        car->raceDistance > 1.0f) {
        const int32_t toGo = gRaceLaps - int32_t(std::trunc(car->raceDistance));
        Slot(SPEECH_SLOT_NUMBER) = toGo;
        // Said once for each of the last five laps.
        if (toGo != m[5].lastValue && toGo >= 1 && toGo <= 5) m[5].weight = 20;
    }

    const CarRecord *ahead = CarGetRecord(car->prevCar);
    if (ahead && int32_t(car->prevCar) != m[6].lastValue && car->speed > kMph100 && green && going &&
        CarDistanceTo(car, ahead) < 2000000.0f && ahead->forwardSpeed > kMph100 && (ahead->flags & CAR_RACE_ENTRANT)) {
        // The car in front on the road need not be the one ahead in the order: position 0 is the
        // leader, and a position greater than p is a car running behind this one. Other cars get
        // no message.
        const int32_t q = ahead->racePosition;
        if (q == 0) m[6].phrase = 190, m[6].weight = 20;
        else if (q > p) m[6].phrase = 189, m[6].weight = 20;
    }

    // For this message saidAt holds the time a place was gained, not a time of speech. Losing a
    // place stops the clock. The message goes out once the position has held for over 2 s and the
    // passed car is more than 40000 units away.
    if (green && car->raceDistance > 1.0f) {
        PitRadioMessage &g = m[7];
        if (p > g.lastValue) {
            g.lastValue = p;
            g.saidAt = PIT_RADIO_NEVER;
        } else if (p < g.lastValue) {
            g.lastValue = p;
            g.saidAt = now;
        } else if (g.saidAt != PIT_RADIO_NEVER && now - g.saidAt > 2000) {
            gRadioCarBehind = RunningOrderGetCar(p + 1);
            const CarRecord *passed = CarGetRecord(gRadioCarBehind);
            if (passed && CarDistanceTo(passed, car) > 40000.0f) g.weight = int32_t(PIT_RADIO_SAY_NOW);
        }
    }
}

// ---- state

void PitRadioReset()
{
    SpeechCancel(-1);
    for (uint32_t i = 0; i < PIT_RADIO_MESSAGES; i++)
        gPitRadioMessages[i] = {kInitialPhrases[i], PIT_RADIO_NEVER, 0, 0, 0, -1};
    gPitRadioLastTime = gQKCurrentTime;
    gSpotterUtterance = 0;
    gSpotterMode = gSpotterState = gSpotterActive = 0;
}

void PitRadioCreate(QKGameObject *, uint32_t) { PitRadioReset(); }

// Only records the request; PitRadioUpdate passes it to the spotter, which may hold it until the
// earlier phrase has left the queue.
void PitRadioSetMode(uint32_t mode) { gSpotterMode = mode; }

// ---- chatter

float PitRadioAgeFactor(float a)
{
    if (a < 10.0f) return a / 10.0f;
    if (a < 30.0f) return 1.0f + (a - 10.0f) / 20.0f;
    if (a < 60.0f) return 2.0f + (a - 30.0f) / 30.0f;
    return 4.0f;
}

// Records what is being said in lastValue, so that the next weighing can hold back a repeat, and
// fills in the driver slots before the phrase is queued. An unknown kind says nothing.
void PitRadioSay(CarRecord *car, PitRadioMessage *m)
{
    m->saidAt = gQKCurrentTime;
    switch (m->kind) {
    case 0:
        m->lastValue = Slot(SPEECH_SLOT_TIME1);
        Slot(SPEECH_SLOT_DRIVER1) = CarGetDriverIdByHandle(gRadioCarBehind);
        break;
    case 1:
        m->lastValue = Slot(SPEECH_SLOT_TIME2);
        Slot(SPEECH_SLOT_DRIVER2) = CarGetDriverIdByHandle(gRadioCarAhead);
        break;
    case 2:
        Slot(SPEECH_SLOT_DRIVER3) = CarGetDriverIdByHandle(gRadioLeader);
        m->lastValue = Slot(SPEECH_SLOT_COUNT);
        break;
    case 3:
        Slot(SPEECH_SLOT_DRIVER3) = CarGetDriverIdByHandle(gRadioLeader);
        m->lastValue = Slot(SPEECH_SLOT_TIME3);
        break;
    case 4:
        if (car) {
            Slot(SPEECH_SLOT_DRIVER1) = CarGetDriverIdByHandle(car->nextCar);
            m->lastValue = int32_t(car->nextCar);
        }
        break;
    case 5: m->lastValue = Slot(SPEECH_SLOT_NUMBER); break;
    case 6:
        if (car) m->lastValue = int32_t(car->prevCar);
        break;
    case 7:
        m->lastValue = Slot(SPEECH_SLOT_POSITION);
        // Stops the clock of the gained place, so the message is not repeated until another place
        // is won.
        m->saidAt = PIT_RADIO_NEVER;
        SpeechCancel(191);
        break;
    default: return;
    }
    SpeechSay(m->phrase, 0);
}

// Messages marked to be said at once skip the draw, and several can go out in one pass. The rest
// share one random draw, which usually ends in silence.
void PitRadioChoose(CarRecord *car)
{
    const uint32_t now = gQKCurrentTime;
    int64_t total = 0;
    for (PitRadioMessage &m : gPitRadioMessages) {
        m.effective = 0;
        if (m.weight <= 0) continue;
        if (m.weight == int32_t(PIT_RADIO_SAY_NOW)) {
            PitRadioSay(car, &m);
            gPitRadioLastTime = now;
            continue;
        }
        const float age = float(now - m.saidAt) / 1000.0f;
        // Truncation can remove a message altogether: weight 5 said one second ago gives 0.5, so
        // 0.
        m.effective = int32_t(std::trunc(float(m.weight) * PitRadioAgeFactor(age)));
        total += m.effective;
    }
    if (total < 1) return;
    const float s = float(now - gPitRadioLastTime) / 1000.0f;
    const float k = s < 10.0f ? 1.0f + 5.0f * (10.0f - s) / 10.0f : 1.0f;
    // The range of the draw is 30 times the total, rising to 180 times just after speech. With a
    // total of 40 and 5 s of quiet, k is 3.5 and d is 4200, so only draws from 0 to 40 speak.
    const int64_t d = int64_t(std::trunc(30.0f * k * float(total)));
    if (d < 1) return;
    const int64_t r = int64_t(CrtRand()) % d;
    if (r > total) return;
    int64_t sum = 0;
    for (PitRadioMessage &m : gPitRadioMessages) {
        if (m.effective == 0) continue;
        // A running sum picks in proportion to weight: with effective weights 20 and 60, a draw of
        // 15 takes the first and 21 the second.
        sum += m.effective;
        if (sum >= r) {
            PitRadioSay(car, &m);
            gPitRadioLastTime = now;
            return;
        }
    }
}

void PitRadioUpdate(QKGameObject *)
{
    if (gViewedDriver == -1 || !SpeechOn()) return;
    // Must come before the active test: when the mode has gone back to 0, this call announces it
    // and clears the active word, and the chatter can resume in the same update.
    PitRadioSpotter(gSpotterMode);
    if (gSpotterActive) return;
    CarRecord *car = CarGetRecord(DriverSlotCar(gViewedDriver));
    if (!car || !(car->flags & CAR_RACE_ENTRANT) || (car->flags & CAR_RACE_ENDED) ||
        (car->procedure.flags & RP_ZONES))
        return;
    PitRadioSetWeights(car);
    PitRadioChoose(car);
}

// ---- spotter

void PitRadioSpotter(uint32_t mode)
{
    const uint32_t m = mode & 3u;
    if ((m == 0 && gSpotterState == 0) || gViewedDriver == -1) return;
    const uint32_t camera = gCurrentCameraMode;
    if (camera != 4 && camera != 9 && camera != 10 && camera != 11) return;
    if (gSpotterUtterance) {
        if (SpeechIsQueued(gSpotterUtterance)) return;
        gSpotterUtterance = 0;
    }
    if (SpeechQueuedLength() > 500) return;
    // The 0 in kAgain is never spoken, since mode 0 with state 0 returns at the top.
    static const int32_t kFirst[4] = {206, 202, 200, 204}, kAgain[4] = {0, 203, 201, 205};
    if (m != gSpotterState) {
        const int16_t u = SpeechSay(kFirst[m], 0);
        // The closing phrase of mode 0 is not tracked, so a new mode need not wait for that
        // utterance.
        gSpotterUtterance = m == 0 ? int16_t(0) : u;
        gSpotterActive = m == 0 ? 0u : 1u;
        gSpotterState = m;
    } else {
        gSpotterUtterance = SpeechSay(kAgain[m], 0);
    }
}

// ---- damage

void PitRadioCarEvent(QKObjectHandle handle, uint32_t event)
{
    CarRecord *car = CarGetRecord(handle);
    if (!car) return;
    const uint16_t fresh = uint16_t(CarGetDamageFlags(car) & ~uint32_t(car->damageFlags));
    if (SpeechOn() && event == 6) {
        for (int32_t phrase = 195; phrase <= 199; phrase++) SpeechCancel(phrase);
        SpeechSay(196, 0);
        gSessionFlags &= ~uint32_t(PIT_RADIO_SPEECH_FLAG);
    } else if (SpeechOn()) {
        // Finds the end of a report still queued: its latest further part (198), or else its
        // opening (197). New parts are chained after it.
        int16_t u = SpeechLastUtterance(198);
        if (!u) u = SpeechLastUtterance(197);
        if (fresh) {
            // A report still queued takes the new parts before its closing
            // words; a hit with nothing new leaves it whole.
            if (u) SpeechCancel(199);
            for (uint32_t k = 0; k < 10; k++) {
                if (!(fresh & (1u << k))) continue;
                Slot(SPEECH_SLOT_PHRASE) = gPitRadioDamagePhrases[k];
                // With nothing queued and fresh = 0x5, this says 197 with phrase 171, then 198
                // with 173, and 199 closes the report.
                u = u ? SpeechSayAfter(198, 0, u) : SpeechSay(197, 0);
            }
            SpeechSayAfter(199, 0, u);
        }
        // Dropping earlier copies first leaves a single 195 queued, however many events arrive
        // together.
        SpeechCancel(195);
        SpeechCancel(196);
        SpeechSay(195, 0);
    }
    // Done even with speech off, so old damage is not reported as new once speech is back on.
    car->damageFlags = uint16_t(car->damageFlags | fresh);
}

// ---- the yes/no menu of the pit offer

Widget *PitRadioMenuCreate(int32_t slot)
{
    const int32_t menuSlot = MenuSlotOf(slot);
    const CarRecord *car = CarGetRecord(DriverSlotCar(slot));
    if (menuSlot < 0 || !car) return nullptr;
    if (gPitRadioMenus[menuSlot]) PitRadioMenuClose(slot);
    Widget *menu = QKWidgetsAlloc();
    if (!menu) return nullptr;
    // Drops a press made before the menu appeared, which would otherwise count as an answer.
    QKInputClearPressed(gQKCtlAction32);
    int32_t vx = 0, vy = 0, vw = 0;
    if (const View *view = CarGetView(car)) {
        vx = view->viewport.x, vy = view->viewport.y, vw = view->viewport.width;
    }
    menu->flags = (menu->flags & ~QKWIDGET_ANCHOR_MASK) | QKWIDGET_ANCHOR_TOP_LEFT;
    // 173 is the full width drawn, the last panel being 24 wide at offset 149. A view 640 wide at
    // x = 0 puts the menu at 233.
    menu->x = vx + (vw - 173) / 2;
    menu->y = vy + (menuSlot != 0 && gSplitScreen.count >= 2 && gSplitScreen.mode == SPLIT_SCREEN_STACKED ? 53 : 60);
    menu->handler = PitRadioMenuHandler;
    menu->draw = PitRadioMenuDraw;
    menu->activate = nullptr;
    QKWidgetsLink(menu, nullptr);
    menu->user[MENU_DRIVER] = uint32_t(slot);
    menu->user[MENU_SLOT] = uint32_t(menuSlot);
    menu->user[MENU_COUNT] = 2;
    menu->user[MENU_SELECTED] = 0;
    menu->user[MENU_OPENED_AT] = gQKCurrentTime;
    // Kind 0 sits on the right and starts highlighted, matching the selected word of 0 above.
    // Positions are relative to the menu, 2 units inside the panels that PitRadioMenuDraw draws at
    // 149 and 125.
    for (uint32_t kind = 0; kind < 2; kind++) {
        Widget *item = QKWidgetsAlloc();
        gPitRadioItems[menuSlot][kind] = item;
        // A missing item leaves a null entry, which selection and activation both check for.
        if (!item) continue;
        item->flags = (item->flags & ~QKWIDGET_ANCHOR_MASK) | QKWIDGET_ANCHOR_PARENT;
        item->x = kind == 0 ? 151 : 127;
        item->y = 2;
        item->width = 20;
        item->height = 16;
        item->handler = PitRadioItemHandler;
        item->draw = PitRadioItemDraw;
        item->activate = PitRadioItemActivate;
        item->user[ITEM_KIND] = kind;
        item->user[ITEM_FLAGS] = kind == 0 ? ITEM_HIGHLIGHTED : 0u;
        QKWidgetsLink(item, menu);
    }
    gPitRadioMenus[menuSlot] = menu;
    return menu;
}

// The pointers are cleared along with the widget, so later calls find no menu and a second close
// does nothing.
void PitRadioMenuClose(int32_t slot)
{
    const int32_t menuSlot = MenuSlotOf(slot);
    if (menuSlot < 0 || !gPitRadioMenus[menuSlot]) return;
    QKWidgetsClose(gPitRadioMenus[menuSlot]);
    gPitRadioMenus[menuSlot] = nullptr;
    gPitRadioItems[menuSlot][0] = gPitRadioItems[menuSlot][1] = nullptr;
}

// Keeps the selected word and the highlight flags in step; change the selection only through here.
static void RadioSelect(Widget *menu, uint32_t index)
{
    const uint32_t menuSlot = menu->user[MENU_SLOT];
    if (menuSlot >= PIT_RADIO_MENU_SLOTS) return;
    menu->user[MENU_SELECTED] = index;
    for (uint32_t i = 0; i < 2; i++)
        if (Widget *item = gPitRadioItems[menuSlot][i])
            item->user[ITEM_FLAGS] = i == index ? ITEM_HIGHLIGHTED : 0u;
}

// Handles all input for the menu, since the items take none themselves. While the front end is
// busy the menu stays alive but reads no controls.
uint32_t PitRadioMenuHandler(Widget *widget, uint32_t, uint32_t, uint32_t)
{
    // Renewed while the menu is opening, so the 250 ms before an answer is accepted run from the
    // end of that phase.
    if (widget->state == QKWIDGET_OPENING) widget->user[MENU_OPENED_AT] = gQKCurrentTime;
    else if (widget->state != QKWIDGET_ACTIVE) return QKWIDGET_FINISHED;
    if (BusyForRadio()) return QKWIDGET_ACTIVE;
    const int32_t slot = int32_t(widget->user[MENU_DRIVER]);
    const uint32_t menuSlot = widget->user[MENU_SLOT];
    if (menuSlot >= PIT_RADIO_MENU_SLOTS) return QKWIDGET_ACTIVE;
    uint32_t selected = widget->user[MENU_SELECTED] & 1u;
    if (QKInputWasPressed(gQKCtlAction32) && gQKCurrentTime - widget->user[MENU_OPENED_AT] > 250) {
        if (Widget *item = gPitRadioItems[menuSlot][selected]) PitRadioItemActivate(item);
        // Activating the item can close this menu through the race procedure, so the state is
        // checked before the widget is used further.
        if (widget->state != QKWIDGET_ACTIVE && widget->state != QKWIDGET_OPENING) return widget->state;
    }
    const int32_t input = GameControlSlotInput(slot);
    // Selects this driver's input before the direction controls are looked up; a negative input
    // falls back to 0.
    QKInputSetOption(uint32_t(input < 0 ? 0 : input));
    // With two items, left and right both simply flip the selection, so it wraps at either end.
    if (QKInputWasPressed(QKInputSystemControl(QKINPUT_DIR_LEFT))) RadioSelect(widget, selected ^ 1u);
    // Read again because the left press may just have changed it.
    selected = widget->user[MENU_SELECTED] & 1u;
    if (QKInputWasPressed(QKInputSystemControl(QKINPUT_DIR_RIGHT))) RadioSelect(widget, selected ^ 1u);
    return QKWIDGET_ACTIVE;
}

uint32_t PitRadioItemHandler(Widget *widget, uint32_t, uint32_t, uint32_t)
{
    return widget->state <= QKWIDGET_ACTIVE ? uint32_t(QKWIDGET_ACTIVE) : uint32_t(QKWIDGET_FINISHED);
}

// Passes 1 for the left item and 0 for the right one to the race procedure and leaves closing the
// menu to it. The front-end tests are repeated because this is also the widget's own activate
// callback.
void PitRadioItemActivate(Widget *widget)
{
    if (!widget || gFrontEndState != 0 || gCurrentMenuPage != nullptr || gFrontEndPendingPage.set != 0) return;
    const Widget *menu = widget->parent;
    if (!menu) return;
    CarRecord *car = CarGetRecord(DriverSlotCar(int32_t(menu->user[MENU_DRIVER])));
    if (!car) return;
    RaceProcedureCloseRadio(&car->procedure, widget->user[ITEM_KIND] == 1 ? 1u : 0u);
}

// Draws nothing while the front end is up, though the menu itself stays open. The text is centred
// at 63, the middle of the 127-wide title panel.
void PitRadioMenuDraw(Widget *widget, uint32_t, float, RenderList *)
{
    if (gFrontEndState != 0 || gCurrentMenuPage != nullptr || gFrontEndPendingPage.set != 0) return;
    const int32_t x = widget->x, y = widget->y;
    SetupDrawTitledPanel(0xff91bce7u, x, y, 127, 20);
    QKFontDrawText(LanguageText(657), x + 63, y + 2, 0xff000000u, 0, &gRenderLists[10], QKFONT_ALIGN_CENTRE);
    SetupDrawPanel(x + 149, y, 24, 20);
    SetupDrawPanel(x + 125, y, 24, 20);
}

void PitRadioItemDraw(Widget *widget, uint32_t, float, RenderList *)
{
    if (gFrontEndState != 0 || gCurrentMenuPage != nullptr || gFrontEndPendingPage.set != 0) return;
    int32_t x = 0, y = 0;
    // The item's own x and y are offsets from its parent, so the screen position has to be asked
    // for.
    QKWidgetsGetPosition(widget, &x, &y);
    SetupDrawButton(widget->user[ITEM_KIND] == 0 ? 1u : 0u, (widget->user[ITEM_FLAGS] & ITEM_HIGHLIGHTED) ? 1u : 0u,
                    x, y);
}

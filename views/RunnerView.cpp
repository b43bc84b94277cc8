#include "views/RunnerView.h"

#include <mutex>

#include "foundation/Log.h"

using ov::foundation::EventRef;
namespace EventType = ov::foundation::EventType;

namespace {

constexpr std::uint32_t kEscapeCharacter = 27;

// The first UTF-16 unit of a UTF-8 string: the code point itself below
// U+10000, its high surrogate above; 0 when empty.
std::uint32_t firstUtf16Unit(const std::string& s) {
    if (s.empty()) return 0;
    auto byte = [&](std::size_t i) { return i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0u; };
    std::uint32_t c = byte(0);
    if (c < 0x80) return c;
    if ((c & 0xE0) == 0xC0) return ((c & 0x1F) << 6) | (byte(1) & 0x3F);
    if ((c & 0xF0) == 0xE0) return ((c & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    std::uint32_t code = ((c & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    return 0xD800 + ((code - 0x10000) >> 10);
}

// Releases end what a press began; dropping one could leave a key or button
// down for the composition. Modifier changes count as releases too.
bool isRelease(int type) {
    switch (type) {
    case EventType::KeyUp:
    case EventType::LeftMouseUp:
    case EventType::RightMouseUp:
    case EventType::OtherMouseUp:
    case EventType::TouchEnded:
    case EventType::TouchCancelled:
    case EventType::EndGesture:
    case EventType::FlagsChanged: return true;
    default: return false;
    }
}

// Whether `release` ends what `press` began.
bool ends(const ov::foundation::Event& press, const ov::foundation::Event& release) {
    switch (press.type) {
    case EventType::KeyDown: return release.type == EventType::KeyUp && release.keyCode == press.keyCode;
    case EventType::LeftMouseDown: return release.type == EventType::LeftMouseUp;
    case EventType::RightMouseDown: return release.type == EventType::RightMouseUp;
    case EventType::OtherMouseDown:
        return release.type == EventType::OtherMouseUp && release.buttonNumber == press.buttonNumber;
    case EventType::TouchBegan:
        return (release.type == EventType::TouchEnded || release.type == EventType::TouchCancelled) &&
               release.touchIdentity == press.touchIdentity;
    case EventType::BeginGesture: return release.type == EventType::EndGesture;
    default: return false;
    }
}

}  // namespace

RunnerView::RunnerView(std::unique_ptr<ov::platform::View> view)
    : view_(std::move(view)), slots_(kEventQueueCapacity) {
    view_->setEventHandler(this);
    view_->registerForFileDrops();
}

RunnerView::~RunnerView() { view_->setEventHandler(nullptr); }

bool RunnerView::coalesces(int type) {
    switch (type) {
    case EventType::MouseMoved:
    case EventType::LeftMouseDragged:
    case EventType::RightMouseDragged:
    case EventType::OtherMouseDragged:
    case EventType::TabletPoint:
    case EventType::TouchMoved: return true;
    default: return false;
    }
}

bool RunnerView::isContinuous(int type) {
    return coalesces(type) || type == EventType::ScrollWheel || type == EventType::Magnify ||
           type == EventType::Rotate;
}

EventRef RunnerView::nextQueuedEvent() {
    std::lock_guard lock(eventQueueLock);
    if (count_ == 0) return nullptr;
    EventRef event = std::move(slots_[head_]);
    head_ = (head_ + 1) % kEventQueueCapacity;
    --count_;
    return event;
}

void RunnerView::handleEvent(const EventRef& event) {
    if (!event) return;
    // Entering and leaving are no input a composition is given.
    if (event->type == EventType::MouseEntered || event->type == EventType::MouseExited) return;
    if (coalesces(event->type)) {
        appendCoalescing(event);
    } else {
        enqueueEvent(event);
    }
}

void RunnerView::enqueueEvent(const EventRef& event) {
    // Outside the lock. The key-down is queued all the same: the composition
    // still sees it in the frames before the process ends.
    if (escapeQuits_ && event->type == EventType::KeyDown &&
        firstUtf16Unit(event->charactersIgnoringModifiers) == kEscapeCharacter && delegate_) {
        delegate_->escapeAsksToTerminate();
    }
    std::uint64_t dropped;
    {
        std::lock_guard lock(eventQueueLock);
        if (count_ < kEventQueueCapacity || makeRoom(*event)) {
            at(count_) = event;
            ++count_;
        }
        dropped = dropped_;
    }
    if (dropped != droppedLogged_) logDrops(dropped);
}

void RunnerView::appendCoalescing(const EventRef& event) {
    std::uint64_t dropped;
    {
        std::lock_guard lock(eventQueueLock);
        if (count_ > 0) {
            const auto& tail = *at(count_ - 1);
            if (tail.type == event->type &&
                (event->type != EventType::TouchMoved || tail.touchIdentity == event->touchIdentity))
                return;  // the oldest of the run stays
        }
        if (count_ < kEventQueueCapacity || makeRoom(*event)) {
            at(count_) = event;
            ++count_;
        }
        dropped = dropped_;
    }
    if (dropped != droppedLogged_) logDrops(dropped);
}

void RunnerView::removeAt(std::size_t position) {
    // Close the gap from the nearer end: what is dropped is mostly near the
    // head, so this moves a few slots, not the whole queue, under the lock.
    if (position < count_ / 2) {
        for (std::size_t i = position; i > 0; --i) at(i) = std::move(at(i - 1));
        at(0).reset();
        head_ = (head_ + 1) % kEventQueueCapacity;
    } else {
        for (std::size_t i = position; i + 1 < count_; ++i) at(i) = std::move(at(i + 1));
        at(count_ - 1).reset();
    }
    --count_;
    ++dropped_;
}

bool RunnerView::makeRoom(const ov::foundation::Event& newcomer) {
    // The oldest motion, scroll or gesture step first: later ones carry on
    // where it left off.
    for (std::size_t i = 0; i < count_; ++i) {
        if (isContinuous(at(i)->type)) {
            removeAt(i);
            return true;
        }
    }
    // Then the oldest event that ends nothing, together with the release
    // that ends it, so no key or button stays down for the composition; when
    // that release is the newcomer, it goes too.
    for (std::size_t i = 0; i < count_; ++i) {
        if (isRelease(at(i)->type)) continue;
        const auto& press = *at(i);
        bool newcomerEndsIt = ends(press, newcomer);
        for (std::size_t j = i + 1; j < count_; ++j) {
            if (ends(press, *at(j))) {
                removeAt(j);
                newcomerEndsIt = false;
                break;
            }
        }
        removeAt(i);
        if (!newcomerEndsIt) return true;
        ++dropped_;
        return false;
    }
    // Releases only: a modifier change before a key's or button's release.
    for (std::size_t i = 0; i < count_; ++i) {
        if (at(i)->type == EventType::FlagsChanged) {
            removeAt(i);
            return true;
        }
    }
    removeAt(0);
    return true;
}

void RunnerView::logDrops(std::uint64_t dropped) {
    auto now = std::chrono::steady_clock::now();
    if (droppedLogged_ != 0 && now - lastDropLog_ < std::chrono::seconds(1)) return;
    ov::foundation::log(std::to_string(dropped - droppedLogged_) + " input events dropped: the composition takes one per frame and " +
                        std::to_string(kEventQueueCapacity) + " were waiting");
    droppedLogged_ = dropped;
    lastDropLog_ = now;
}

std::size_t RunnerView::queuedEventCount() {
    std::lock_guard lock(eventQueueLock);
    return count_;
}

std::uint64_t RunnerView::droppedEventCount() {
    std::lock_guard lock(eventQueueLock);
    return dropped_;
}

void RunnerView::filesDropped(const std::vector<std::string>& paths) {
    if (!paths.empty() && delegate_) delegate_->droppedFiles(paths);
}

void RunnerView::viewFrameDidChange() {
    if (delegate_) delegate_->viewFrameDidChange();
}

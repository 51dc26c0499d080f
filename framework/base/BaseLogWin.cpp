/*
 * Decides which entries are written and hands them to the sinks found in the writer factory. A log
 * call tests the logger's own level, escapes the texts and calls WriteEntry, which applies the
 * registry level, puts out a pending name line, and passes the entry to the file sink and perhaps
 * the event sink. File lines go through the fold table while folding is on. Settings are relaxed
 * atomics read without a lock; m_textMutex guards the strings and m_foldMutex the table, and
 * neither is held while the other is taken.
 */
#include "framework/base/BaseLogWin.h"

#include "framework/base/BaseLogWriter.h"
#include "framework/base/BaseRegistryValue.h"
#include "platform/Clock.h"

namespace {

// Indices under which the sinks are looked up in the writer factory.
constexpr int kFileSink = 1;
constexpr int kEventSink = 2;
constexpr int kDefaultLevel = kLogInfo;

// Gives the next serial number, from 0; clones reuse their source's number and do not advance it.
std::atomic<int> s_loggersCreated{0};

const char* TextOf(const BaseString& text) {
    const char* p = text.GetStringPtr();
    return p ? p : "";
}

// The text with its control bytes but TAB escaped (BaseLog::Escaped), so that a text from outside
// cannot end an entry and forge one of its own; TAB stays, as the framework's own texts use it
// between the fields of a report. A text without them is used as it is, escaped is then left
// untouched.
const char* Clean(const BaseString& text, std::string& escaped) {
    const char* raw = TextOf(text);
    // The cast keeps bytes from 0x80 up out of the escaping where char is signed, so non-ASCII
    // text passes unchanged. "a<TAB>b" is returned as it is; a line feed between the letters
    // becomes a backslash and "n".
    const char* p = raw;
    while (*p && (static_cast<unsigned char>(*p) >= 0x20 || *p == '\t')) ++p;
    if (!*p) return raw;
    escaped = BaseLog::Escaped(raw, true);
    return escaped.c_str();
}

// text2 (escaped), a tab and the value in decimal.
std::string WithValue(const BaseString& text2, int value) {
    std::string line;
    if (Clean(text2, line) != line.c_str()) line = TextOf(text2);
    line += '\t';
    line += std::to_string(value);
    return line;
}

}  // namespace

BaseLogWin::BaseLogWin(int initialLevel)
    : BaseLog(BaseBodyTag{}),
      m_serial(s_loggersCreated.fetch_add(1, std::memory_order_relaxed)),
      m_level(initialLevel > 0 ? initialLevel : kDefaultLevel) {}

// The source's fold table is not copied: its pending repeats will be written by the source, and a
// copy would report them twice.
BaseLogWin::BaseLogWin(const BaseLogWin& source, BaseBodyTag)
    : BaseLog(BaseBodyTag{}),
      m_serial(source.m_serial),
      m_level(source.m_level.load(std::memory_order_relaxed)),
      m_registryLevel(source.m_registryLevel.load(std::memory_order_relaxed)),
      m_namePending(source.m_namePending.load(std::memory_order_relaxed)),
      m_eventPointType(source.m_eventPointType.load(std::memory_order_relaxed)),
      m_fold(source.m_fold.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> guard(source.m_textMutex);
    m_name = source.m_name;
    m_eventPointName = source.m_eventPointName;
}

BaseLogWin::~BaseLogWin() {
    // Draining first puts the counts ahead of the "destruct" line and leaves the table empty, so
    // that line cannot be folded away.
    if (m_fold.load(std::memory_order_relaxed)) WriteFolded();
    if (m_level.load(std::memory_order_relaxed) < 6 || m_registryLevel.load(std::memory_order_relaxed) < 6)
        return;
    // A copy is needed because WriteEntry may lock m_textMutex itself, and the mutex is not
    // recursive.
    std::string name;
    {
        std::lock_guard<std::mutex> guard(m_textMutex);
        name = m_name;
    }
    WriteEntry(6, 0, "destruct", name.c_str(), 0, nullptr);
}

// Null when memory for the object cannot be had.
BaseLog* BaseLogWin::NewInstance(int initialLevel) { return new (std::nothrow) BaseLogWin(initialLevel); }

BaseLog* BaseLogWin::CloneInstance() { return new (std::nothrow) BaseLogWin(*this, BaseBodyTag{}); }

// Changes the logger's own level only. From the defaults, SetLevel(7) lets a DEBUG entry reach
// WriteEntry, where the registry level 5 still stops it, while SetLevel(3) stops EVENT at once.
bool BaseLogWin::SetLevel(int level) {
    m_level.store(level, std::memory_order_relaxed);
    return true;
}

int BaseLogWin::GetLevel() { return m_level.load(std::memory_order_relaxed); }

bool BaseLogWin::SetName(const BaseString& name) {
    std::string text = name.ToStdString();
    // Read before the lock is taken, so logging threads do not wait for the registry, and before
    // text is moved away. Without a value both levels stay as they are.
    std::optional<int32_t> level =
        BaseReadRegistryInt32("SOFTWARE\\Korrin\\TARQ\\" + BaseProgramName() + "\\log", text);
    {
        std::lock_guard<std::mutex> guard(m_textMutex);
        m_name = std::move(text);
    }
    // Raised after the name is stored, so the thread that takes the flag does not copy the old
    // name.
    m_namePending.store(true, std::memory_order_relaxed);
    if (level) {
        m_level.store(*level, std::memory_order_relaxed);
        m_registryLevel.store(*level, std::memory_order_relaxed);
    }
    return true;
}

BaseString BaseLogWin::GetName() {
    std::lock_guard<std::mutex> guard(m_textMutex);
    return BaseString(m_name);
}

bool BaseLogWin::SetEventLog(const BaseString& pointName, int pointType) {
    // Name and type change under one lock, so WriteEntry cannot pair a new type with an old name.
    std::lock_guard<std::mutex> guard(m_textMutex);
    m_eventPointName = pointName.ToStdString();
    m_eventPointType.store(pointType, std::memory_order_relaxed);
    return true;
}

bool BaseLogWin::SetFoldRepeats(bool fold) {
    // Only a change from on to off has repeats to write out.
    if (!m_fold.exchange(fold, std::memory_order_relaxed) || fold) return true;
    WriteFolded();
    return true;
}

bool BaseLogWin::LogValue2(int level, int code, const BaseString& text, const BaseString& text2, int value,
                           const BaseString& pointName, int pointType) {
    if (level > m_level.load(std::memory_order_relaxed)) return true;
    // Borrows the name's characters, so a Point must not outlive this call.
    const Point point{TextOf(pointName), pointType};
    std::string escaped;
    WriteEntry(level, code, Clean(text, escaped), WithValue(text2, value).c_str(), value, &point);
    return true;
}

bool BaseLogWin::LogValue(int level, int code, const BaseString& text, const BaseString& text2, int value) {
    if (level > m_level.load(std::memory_order_relaxed)) return true;
    std::string escaped;
    WriteEntry(level, code, Clean(text, escaped), WithValue(text2, value).c_str(), value, nullptr);
    return true;
}

bool BaseLogWin::Log(int level, int code, const BaseString& text, const BaseString& text2) {
    if (level > m_level.load(std::memory_order_relaxed)) return true;
    // Each text needs its own buffer, as Clean may return a pointer into it that has to last until
    // WriteEntry returns.
    std::string escaped, escaped2;
    WriteEntry(level, code, Clean(text, escaped), Clean(text2, escaped2), 0, nullptr);
    return true;
}

void BaseLogWin::WriteEntry(int level, int code, const char* text, const char* text2, int value,
                            const Point* point) {
    // Read once, so the tests below agree even if SetName changes the level meanwhile.
    const int registryLevel = m_registryLevel.load(std::memory_order_relaxed);
    if (level > m_level.load(std::memory_order_relaxed) && level > registryLevel) return;
    BaseLogWriterFactory* table = BaseLogWriterFactory::Instance();
    BaseLogWriter* file = table ? table->GetPrototype(kFileSink) : nullptr;
    BaseLogWriter* events = table ? table->GetPrototype(kEventSink) : nullptr;

    // The plain load spares ordinary entries a write to the shared flag; the exchange lets one
    // thread alone take it.
    if (m_namePending.load(std::memory_order_relaxed) &&
        m_namePending.exchange(false, std::memory_order_relaxed) && level <= registryLevel && file) {
        std::string name;
        {
            std::lock_guard<std::mutex> guard(m_textMutex);
            name = m_name;
        }
        file->Write(5, m_serial, 0, "log name = ", name.c_str());
    }
    if (level > registryLevel) return;
    if (file) WriteFile(file, level, code, text, text2);
    if (!events) return;
    // A point given with the entry replaces the standing one, so type 0 here means no record
    // rather than a fallback.
    if (point) {
        if (point->type != 0) events->Write(level, value, point->type, text, point->name);
        return;
    }
    // Loggers without a standing point leave here without locking. The type is read again under
    // the lock because it may have changed, even to 0.
    if (m_eventPointType.load(std::memory_order_relaxed) == 0) return;
    int standingType;
    std::string pointName;
    {
        std::lock_guard<std::mutex> guard(m_textMutex);
        standingType = m_eventPointType.load(std::memory_order_relaxed);
        pointName = m_eventPointName;
    }
    if (standingType != 0) events->Write(level, value, standingType, text, pointName.c_str());
}

void BaseLogWin::WriteFile(BaseLogWriter* file, int level, int code, const char* text, const char* text2) {
    if (!m_fold.load(std::memory_order_relaxed)) {
        file->Write(level, m_serial, code, text, text2);
        return;
    }
    // The tick is taken after the lock, so Take sees ticks in order. One taken before waiting
    // could be older than a run's last occurrence, and the unsigned age would then wrap to a huge
    // value and end the run.
    std::lock_guard<std::mutex> guard(m_foldMutex);
    WriteLines(file, m_repeats.Take(level, code, text, text2, platform::TickCount()));
}

void BaseLogWin::WriteLines(BaseLogWriter* file, const std::vector<BaseLogFold::Line>& lines) {
    for (const BaseLogFold::Line& line : lines)
        file->Write(line.level, m_serial, line.code, line.text.c_str(), line.text2.c_str());
}

void BaseLogWin::WriteFolded() {
    BaseLogWriterFactory* table = BaseLogWriterFactory::Instance();
    BaseLogWriter* file = table ? table->GetPrototype(kFileSink) : nullptr;
    std::lock_guard<std::mutex> guard(m_foldMutex);
    // The table is emptied even without a file sink; its lines are then dropped.
    const std::vector<BaseLogFold::Line> lines = m_repeats.Drain();
    if (file) WriteLines(file, lines);
}

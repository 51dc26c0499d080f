#include "framework/transport/UtilValuesIOSspImp.h"

#include <new>
#include <string>

#include "framework/base/BaseString.h"
#include "framework/values/UtilValue.h"

namespace {

// Copies every value of the reader's tree into the caller's, as texts.
void CopyInto(const UtilValues& from, UtilValues& to) {
    for (int id = from.GetNextLeafId(0); id > 0; id = from.GetNextLeafId(id)) {
        const BaseString path = from.GetFullPathName(id);
        to.PutValue(path.GetStringPtr(), UtilValue(from.GetValue(id).GetString()));
    }
}

// Takes the first complete header and stops the run.
class FirstHeader : public TarqPacketCodec::Sink {
public:
    explicit FirstHeader(UtilValues& values) : m_values(values) {}
    bool OnPacket(TarqMessage& message) override {
        CopyInto(message.GetValues(), m_values);
        m_complete = true;
        return false;
    }
    bool Complete() const { return m_complete; }

private:
    UtilValues& m_values;
    bool m_complete = false;
};

}  // namespace

UtilValuesIOSspImp::UtilValuesIOSspImp(int) : UtilValuesIOSsp(BaseBodyTag{}), m_log(6) {
    m_log.SetName("UtilValuesIOSspImp");
    m_reader.SetLog(m_log);
    m_reader.SetHeaderOnly(true);
}

UtilValuesIOSsp* UtilValuesIOSspImp::NewInstance(int argument) {
    return new (std::nothrow) UtilValuesIOSspImp(argument);
}

UtilValuesIOSsp* UtilValuesIOSspImp::CloneInstance() { return new (std::nothrow) UtilValuesIOSspImp(0); }

bool UtilValuesIOSspImp::Decode(UtilValues& values, BaseMemoryBlock& block) {
    m_reader.Clear();
    m_reader.Append(block);
    FirstHeader sink(values);
    while (m_reader.Run(sink) == TarqPacketCodec::RunResult::kMore) {
    }
    if (!sink.Complete()) CopyInto(m_reader.GetTree(), values);
    m_reader.Clear();
    return sink.Complete();
}

bool UtilValuesIOSspImp::Encode(UtilValues& values, BaseMemoryBlock& block) {
    std::string text;
    if (!TarqPacketCodec::EncodeTree(values, text)) {
        m_log.Error(0, "UtilValuesIOSspImp::Encode", "text value error");
        return false;
    }
    return block.Add(BaseString(text));
}

bool UtilValuesIOSspImp::ReInit(int) { return true; }

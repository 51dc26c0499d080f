/*
 * Fits a packet reader and the text encoder to single memory blocks. Decode lets m_reader take one
 * header and copies its values to the caller, while Encode builds the text apart and appends it in
 * one step.
 */
#include "framework/transport/UtilValuesIOSspImp.h"

#include <new>
#include <string>

#include "framework/base/BaseString.h"
#include "framework/values/UtilValue.h"

namespace {

// Copies every value of the reader's tree into the caller's, as texts.
void CopyInto(const UtilValues& from, UtilValues& to) {
    // Ids start behind 0, and a result not above 0 ends the walk.
    for (int id = from.GetNextLeafId(0); id > 0; id = from.GetNextLeafId(id)) {
        const BaseString path = from.GetFullPathName(id);
        to.PutValue(path.GetStringPtr(), UtilValue(from.GetValue(id).GetString()));
    }
}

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
    TarqMessage header(0, 0, kHandleNull);
    const bool complete = m_reader.TakeFirstPacket(block, header);
    // Without a complete header, what was read of it.
    CopyInto(complete ? header.GetValues() : m_reader.GetTree(), values);
    // Has to follow the copy, which may read the reader's own tree; without it, the rest of a cut
    // header would run into the next Decode.
    m_reader.Clear();
    return complete;
}

bool UtilValuesIOSspImp::Encode(UtilValues& values, BaseMemoryBlock& block) {
    std::string text;
    // A failure here leaves the block untouched, as only the local text was written.
    if (!TarqPacketCodec::EncodeTree(values, text)) {
        m_log.Error(0, "UtilValuesIOSspImp::Encode", "text value error");
        return false;
    }
    return block.Add(BaseString(text));
}

bool UtilValuesIOSspImp::ReInit(int) { return true; }

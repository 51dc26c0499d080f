/*
 * Forwards the calls of a message handle to the body it shares with other handles. Each method
 * tests for the body first and otherwise answers with a neutral value, so a caller can use an
 * empty handle without checking it.
 */
#include "framework/values/TarqMessage.h"

int TarqMessage::GetType() const { return GetBody() ? GetBody()->GetType() : 0; }

int TarqMessage::GetCode() const { return GetBody() ? GetBody()->GetCode() : -1; }

int TarqMessage::GetFromId() const { return GetBody() ? GetBody()->GetFromId() : -1; }

int TarqMessage::GetToId() const { return GetBody() ? GetBody()->GetToId() : -1; }

UtilValues TarqMessage::GetValues() const {
    // kHandleNull matters: a reference handle would bring a fresh tree, and values put into it
    // would be lost without notice.
    return GetBody() ? GetBody()->GetValues() : UtilValues(0, 0, kHandleNull);
}

BaseMemoryBlock TarqMessage::GetHeader() const {
    return GetBody() ? GetBody()->GetHeader() : BaseMemoryBlock();
}

BaseMemoryBlock TarqMessage::GetData() const { return GetBody() ? GetBody()->GetData() : BaseMemoryBlock(); }

// For this and the other setters, false means either that there is no body or that the body itself
// answered false.
bool TarqMessage::SetType(int type) { return GetBody() && GetBody()->SetType(type); }

bool TarqMessage::SetCode(int code) { return GetBody() && GetBody()->SetCode(code); }

bool TarqMessage::SetFromId(int id) { return GetBody() && GetBody()->SetFromId(id); }

bool TarqMessage::SetToId(int id) { return GetBody() && GetBody()->SetToId(id); }

bool TarqMessage::SetValues(const UtilValues& values) { return GetBody() && GetBody()->SetValues(values); }

bool TarqMessage::SetHeader(const BaseMemoryBlock& header) {
    return GetBody() && GetBody()->SetHeader(header);
}

bool TarqMessage::SetData(const BaseMemoryBlock& data) { return GetBody() && GetBody()->SetData(data); }

bool TarqMessage::SwapFromTo() { return GetBody() && GetBody()->SwapFromTo(); }

bool TarqMessage::ClearDataList() { return GetBody() && GetBody()->ClearDataList(); }

bool TarqMessage::AddDataList(const BaseMemoryBlock& block) {
    return GetBody() && GetBody()->AddDataList(block);
}

// The 0 lets a loop over the list end at once on a handle without body.
int TarqMessage::GetDataListSize() const { return GetBody() ? GetBody()->GetDataListSize() : 0; }

BaseMemoryBlock TarqMessage::GetDataListAt(int index) const {
    // The index is passed on unchecked; the body resolves -1 and the range.
    return GetBody() ? GetBody()->GetDataListAt(index) : BaseMemoryBlock();
}

/*
 * Looks a sink up in the factory table once, at construction, and forwards Write and SetPath to
 * it. Without a table or a registered sink the pointer is null, and both calls then answer false.
 */
#include "framework/base/BaseLogWriterRef.h"

namespace {

BaseLogWriter* Lookup(int index) {
    BaseLogWriterFactory* table = BaseLogWriterFactory::Instance();
    return table ? table->GetPrototype(index) : nullptr;
}

}  // namespace

BaseLogWriterRef::BaseLogWriterRef(int index, int) : m_writer(Lookup(index)) {}

BaseLogWriterRef::~BaseLogWriterRef() { m_writer = nullptr; }

bool BaseLogWriterRef::Write(int level, int number1, int number2, const char* text, const char* text2) const {
    return m_writer && m_writer->Write(level, number1, number2, text, text2);
}

bool BaseLogWriterRef::SetPath(const char* text, int number1, int number2, int number3) const {
    return m_writer && m_writer->SetPath(text, number1, number2, number3);
}

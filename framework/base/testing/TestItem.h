#pragma once

#include "framework/base/BaseHandle.h"

// A minimal value-family type for tests of the object model: a handle over an int.
class TestItem : public BaseHandle<TestItem> {
public:
    using Family = BaseHandle<TestItem>;
    TARQ_HANDLE_CONSTRUCTORS(TestItem, Family)

    virtual TestItem& operator=(const TestItem& h) {
        CopyAssign(h);
        return *this;
    }
    virtual int GetValue() const { return GetBody() ? GetBody()->GetValue() : -1; }
    virtual void SetValue(int value) {
        if (GetBody()) GetBody()->SetValue(value);
    }

protected:
    explicit TestItem(BaseBodyTag) : Family(BaseBodyTag{}) {}
};

using TestItemFactory = BaseFactory<TestItem>;

// Index 0: a body that can be cloned.
class TestItemImp : public TestItem {
public:
    using TestItem::operator=;
    explicit TestItemImp(int value) : TestItem(BaseBodyTag{}), m_value(value) {}
    TestItem* NewInstance(int value) override { return new TestItemImp(value); }
    TestItem* CloneInstance() override { return new TestItemImp(m_value); }
    int GetValue() const override { return m_value; }
    void SetValue(int value) override { m_value = value; }

private:
    int m_value;
};

// Index 1: a body that cannot be copied, like a worker thread.
class TestItemUncopyable : public TestItemImp {
public:
    using TestItemImp::TestItemImp;
    TestItem* NewInstance(int value) override { return new TestItemUncopyable(value); }
    TestItem* CloneInstance() override { return nullptr; }
};

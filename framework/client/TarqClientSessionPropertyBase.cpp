/*
 * Answers a value without body whatever the argument, for handle and body.
 */
#include "framework/client/TarqClientSessionPropertyBase.h"

UtilValue TarqClientSessionPropertyBase::ReservedValueOperation(intptr_t) {
    return UtilValue(0, 0, kHandleNull);
}

/*
 * Refuses every operation by default, so a program overrides only what it supports.
 */
#include "framework/base/TarqService.h"

bool TarqService::Start(int) { return false; }
bool TarqService::Stop() { return false; }
bool TarqService::Reserved() { return false; }
bool TarqService::Pause() { return false; }
bool TarqService::Continue() { return false; }

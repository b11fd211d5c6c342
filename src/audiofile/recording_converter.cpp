#include "audiofile/recording_converter.h"

#include <atomic>

#include "core/program_log.h"
#include "platform/threads.h"

namespace tarvolin {

namespace {
std::atomic<int> running_conversions{0};
}  // namespace

void InitRecordingConverter() { running_conversions = 0; }

bool StartConversion(const std::string& wavePath) {
  Log("Audio: conversion is not available in this build; \"%s\" is kept as it is", wavePath.c_str());
  return false;
}

int RunningConversions() { return running_conversions.load(); }

void WaitForConversions() {
  while (running_conversions.load() > 0) SleepMs(10);
}

}  // namespace tarvolin

#pragma once

#include <string>

#include "tests/system/testing/ServiceMachine.h"

// The schedule list of a tarq.schedule child: its configuration (the list and its entries'
// template, from which the settings layer fills the list) and its entries.
struct ScheduleItems {
    static void Configure(const ServiceMachine& machine) {
        machine.WriteConfig("tarq.schedule_config.xml",
                            "<_class><schedule/></_class><scheduleList type=\"list\" class=\"schedule\"/>");
    }
    // The settings layer holding these entries.
    static void Write(const ServiceMachine& machine, const std::string& items) {
        machine.WriteSetting("tarq.schedule_setting.xml", "<scheduleList>" + items + "</scheduleList>");
    }
    // One entry of the value: recording of the target node every day from start to end, at frame
    // rate 5 (or without a "framerate").
    static std::string Item(int value, const std::string& targetNode, const std::string& start,
                            const std::string& end, bool withRate = true) {
        return "<schedule type=\"long\" value=\"" + std::to_string(value) + "\"><targetNode value=\"" + targetNode +
               "\"/><actionType value=\"rec\"/>" + (withRate ? "<framerate type=\"long\" value=\"5\"/>" : "") +
               "<startTime value=\"" + start + "\"/><endTime value=\"" + end +
               "\"/><termStart value=\"-\"/><termEnd value=\"-\"/><repeat value=\"all\"/></schedule>";
    }
};

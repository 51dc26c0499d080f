#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"

// Outside readers of what the database program writes, sharing no code with it: the sqlite3
// command-line program on the database file, and xmllint and python's XML parser on a payload.
namespace alarm_file_tools {

// Runs the program with the arguments; its standard output (and error), or nullopt when it
// could not run or failed.
inline std::optional<std::string> Run(const std::vector<std::string>& argv) {
    platform::ChildProcess child;
    platform::ChildProcess::Options options;
    options.captureOutput = true;
    options.captureError = true;
    if (!child.Start(argv, options)) return std::nullopt;
    const std::optional<int> code = child.Wait(60000);
    if (code != 0) return std::nullopt;
    return child.Output();
}

// The sqlite3 program's output for the statement (or dot command) on the file.
inline std::optional<std::string> Sqlite(const std::filesystem::path& file, const std::string& statement) {
    return Run({"/usr/bin/sqlite3", file.string(), statement});
}

// The payload checked by xmllint and parsed by python (its bytes decoded as Shift_JIS first: the
// parser takes no multi-byte encoding itself): for each "row" child of "param", in
// order, a line "<UTCTime>|<child names joined by ,>", then a line with the tag names of the
// children of "param" joined by ",", then "QueryID=<value> NumOfResult=<value>"; nullopt when a
// parser refused the text.
inline std::optional<std::string> ParsePayload(const std::filesystem::path& folder,
                                               const std::string& payload) {
    const std::filesystem::path file = folder / "payload.xml";
    std::ofstream(file, std::ios::binary) << payload;
    if (!Run({"/usr/bin/xmllint", "--noout", file.string()})) return std::nullopt;
    const char* script =
        "import sys, xml.etree.ElementTree as E\n"
        "param = E.fromstring(open(sys.argv[1], 'rb').read().decode('shift_jis')).find('param')\n"
        "out = []\n"
        "for row in param.findall('row'):\n"
        "    out.append(row.find('UTCTime').get('value') + '|' + ','.join(c.tag for c in row))\n"
        "out.append(','.join(c.tag for c in param))\n"
        "out.append('QueryID=%s NumOfResult=%s' % (param.find('QueryID').get('value'),"
        " param.find('NumOfResult').get('value')))\n"
        "print('\\n'.join(out))\n";
    return Run({"/usr/bin/python3", "-c", script, file.string()});
}

}  // namespace alarm_file_tools

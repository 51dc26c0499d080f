#pragma once

#include "framework/base/BaseString.h"
#include "framework/values/UtilValues.h"

// The file rules of a service's configuration and settings files: which file of a
// ".cfg"/".xml" pair is read, and how a tree is saved with backups of the previous files
// and a time-stamped copy. Paths are Windows-style (platform/HostPath.h); reading finds
// names regardless of ASCII case, as Windows does. Stateless; the files are not guarded
// against other writers, the last writer wins.
class TarqSettingsFile {
public:
    // Mode of every file Save writes: the settings may hold passwords.
    static constexpr unsigned kFileMode = 0600;

    // True when the path's attributes can be read (a folder counts too); its host
    // permission bits go to *permissions (may be null). One stat, plus a folder listing
    // per component that does not exist as written.
    static bool Exists(const BaseString& path, int* permissions);

    // stem + ".cfg" when that exists, else stem + ".xml" when that exists, else the empty
    // text. The permission bits of the chosen file go to *permissions (may be null).
    static BaseString FindCfgOrXml(const BaseString& stem, int* permissions);

    // What RestrictToOwner found and did.
    enum class Access {
        kMissing,    // no regular file at the path
        kOwnerOnly,  // its group and others had no access already
        kNarrowed,   // their access has been taken away
        kOpen,       // they have access and it could not be taken away
    };
    // Takes away every permission of the file's group and others, the owner's staying as they
    // are: a file holding passwords that another tool left readable becomes the owner's only.
    // The path is Windows-style; the name is found regardless of ASCII case. One stat and at
    // most one change of mode.
    static Access RestrictToOwner(const BaseString& path);

    // Writes the tree to stem + ".xml" (xml) or stem + ".cfg" with UtilValuesIO::Export
    // (writeAll as Export takes it). Before that, each of stem + ".xml" and stem + ".cfg"
    // that is a file is copied to stem + "_back.xml" / stem + "_back.cfg"; after the write
    // the file of the other extension is removed, so no older file stands beside the new
    // one; last the new file is copied to copyPrefix + the local time "%Y%m%d%H%M%S" + its
    // extension (replacing a copy of that name; the outcome is not looked at).
    //
    // Every file is written whole or not at all (a temporary file renamed over it), mode
    // 0600. false when a backup or the write fails, the current files then staying as they
    // were, so a failed save never leaves the service without its settings; false too when
    // the older file of the other extension cannot be removed. Cost: each existing file is
    // read and rewritten once, plus the export and one more copy.
    // Removes from the folder (Windows-style) the temporary files that saves of files whose
    // names begin with `prefix` left when they were killed; only at a start. The number removed.
    static int RemoveStaleTemporaries(const BaseString& folder, const std::string& prefix);

    static bool Save(UtilValues& tree, const BaseString& stem, const BaseString& copyPrefix, bool xml,
                     bool writeAll);
};

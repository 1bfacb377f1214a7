#pragma once
// The load one station puts on a shared file.
#include <QString>

#include <string>

namespace qb::peer {

// What a station with windows does beside its saves: the real open-file dialog lists the
// database's folder, and the viewer is pointed at each file in it.
class FolderBrowser {
public:
    virtual ~FolderBrowser() = default;
    // Whether the dialog listed every file of the folder with its type.
    virtual bool listFolder(const QString& folder) = 0;
    // The viewer refuses the database's files with its load error, a message each.
    virtual void viewFolder(const QString& folder) = 0;
};

// `count` guarded changes and deletes of the help IDs H000... of project Load (`records` of them,
// half the picks among the first 20), each on a record read a few writes earlier, as forms kept
// open meanwhile would make them. New values are `station` and a number. With a `browser`, every
// 50 writes it lists the database's folder and views each of its files. Prints one line per
// write: "saved <from> <to>", "deleted <from>", "refused <title>|<text>", or "silent <from>" /
// "noisy" for a refusal that told nothing or a success that told something; then totals (the
// folders listed and the files the viewer refused) and "done <ms>".
int runLoad(const std::string& file, const std::string& station, int count, unsigned seed, FolderBrowser* browser,
            int records);

} // namespace qb::peer

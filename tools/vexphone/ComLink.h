// The link file that names the phone's line for the PC: $VEX_HOME/dosdevices/comN, or a path
// of the user's choice. It is repointed at each new line and removed at the end, when it still
// points at the phone's line.
#pragma once

#include <string>

class CComLink {
public:
    // Where the link's directory comes from: the store's, made when missing, or the user's,
    // which must exist.
    enum class Directory { Store, Given };

    // linkPath empty: no link is kept.
    CComLink(std::string linkPath, Directory directory)
        : m_path(std::move(linkPath)), m_directory(directory) {}
    CComLink(const CComLink&) = delete;
    CComLink& operator=(const CComLink&) = delete;
    ~CComLink() { Remove(); }

    // The link file of COM port n in the store.
    static std::string PathForCom(int n);

    const std::string& Path() const { return m_path; }
    // Makes the link point at target (creating the store's directory); false with a reason on
    // failure.
    bool PointAt(const std::string& target, std::string& error);
    // Removes the link when it still points where this object pointed it.
    void Remove();

private:
    std::string m_path;
    Directory m_directory;
    std::string m_target;
};

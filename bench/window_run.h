// What the window benchmarks share: the list of addresses they are given, and the window set to
// fetch it into a folder as a user would set it.
#pragma once

#include <QString>
#include <QtGlobal>

#include <fstream>
#include <string>
#include <vector>

#include "app/window/form1.h"

// One address a line; empty lines are passed over.
inline std::vector<std::string> ReadAddressList(const char* path) {
    std::vector<std::string> urls;
    std::ifstream list(path);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) urls.push_back(line);
    return urls;
}

// Into `folder`, every file fetched again; QB_BATCH_SLOTS=N runs N transfers at once, as "Files
// at a time" does. The addresses become the visible queue.
inline void PrepareWindowRun(TForm1& form, const char* folder,
                             const std::vector<std::string>& urls) {
    app::TConfigurationPage& configuration = form.Configuration();
    configuration.DestinationFolder->setText(QString::fromUtf8(folder));
    configuration.SkipExistingcb->setChecked(false);
    if (qEnvironmentVariableIsSet("QB_BATCH_SLOTS"))
        configuration.FilesAtATime->setValue(qEnvironmentVariableIntValue("QB_BATCH_SLOTS"));
    form.Queue().ListBox3->SetItems(urls);
}

// The subcommands of the vok tool. Each returns the process exit code.
#pragma once
#include "cli/options.h"

int RunList(const Options& options);
int RunExtract(const Options& options, bool testOnly);
int RunCreate(const Options& options);
int RunSfx(const Options& options);
int RunCatalogTemplate(const Options& options);

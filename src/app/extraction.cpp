// The extraction the Install button starts: the whole archive in the
// module's own file, extracted with its paths into the current directory.
#include "app/module_run.h"

#include "common/error.h"
#include "extract/extractor.h"

void StartExtraction(const char* path, const WideChar* widePath) {
    ResetErrorState();
    ExtractionSettings settings;
    settings.command = 'X';
    settings.includeMasks.Add("*");
    settings.archives.Add(path, widePath);
    settings.restoreSecurity = true;
    Extractor extractor;
    extractor.ExtractArchives(settings);
}

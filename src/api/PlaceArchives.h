#pragma once

namespace kelto {

// Registers the decoders of Location and of the three place classes with the archiver. Runs once
// however often it is called; every reader of stored places calls it before it decodes, and the
// files that define the classes call it at start-up, so a process that only reads archives still
// finds the classes.
void registerPlaceArchiveClasses();

}  // namespace kelto

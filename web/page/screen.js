// The screen of an emulator's save state: its place among the page's
// scripts, wired with the others. The page shows no save state yet; the
// screen and its tiles traced to the image come here when the library
// reads states.

function wireScreen() {}

// A shared object that loads but is no plug-in module: it lacks the exports.
extern "C" int comTestNotAModule();
extern "C" int comTestNotAModule() { return 42; }

// Replaced by the window's sources.
namespace ondrel {}

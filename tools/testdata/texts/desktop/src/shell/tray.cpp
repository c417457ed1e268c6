// Defines one global pointer to a Chinese string literal, nothing else.
const char* about = "关于";

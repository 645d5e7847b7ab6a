// Keeps the GUI library non-empty while its first modules are being written.
namespace trv_gui_detail {
int placeholder() { return 0; }
}

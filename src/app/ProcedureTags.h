// The tags that name each trapped procedure in the error report.
#pragma once

namespace jopalite::tags {

inline constexpr char kFormLoad[] = "in Jopalite2021/08/31.Form1.Form_Load ";
inline constexpr char kPushButton1Click[] = "in Jopalite2021/08/31.Form1.PushButton1_Click ";
inline constexpr char kPushButton2Click[] = "in Jopalite2021/08/31.Form1.PushButton2_Click ";
inline constexpr char kPushButton3Click[] = "in Jopalite2021/08/31.Form1.PushButton3_Click ";
inline constexpr char kPushButton4Click[] = "in Jopalite2021/08/31.Form1.PushButton4_Click ";
inline constexpr char kPushButton5Click[] = "in Jopalite2021/08/31.Form1.PushButton5_Click ";
inline constexpr char kPushButton6Click[] = "in Jopalite2021/08/31.Form1.PushButton6_Click ";
inline constexpr char kPushButton7Click[] = "in Jopalite2021/08/31.Form1.PushButton7_Click ";
// The folder scan came from another project and kept its prefix.
inline constexpr char kGetSubDirectories2016[] =
    "in OrvelTitle2021/08/31.AddFolder.GetSubDirectories2016 ";

// Handlers without a trap of their own report at their edge under this prefix.
inline constexpr char kForm1Prefix[] = "in Jopalite2021/08/31.Form1.";

}  // namespace jopalite::tags

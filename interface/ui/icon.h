#pragma once

// The embedded icons by name, drawn as tinted SVGs.

#include <cstdint>
#include <functional>
#include <string_view>

#include "interface/framework/element.h"

namespace tavrin::ui::icon {

// One name per embedded icon, in asset-table order.
enum class IconName : std::uint8_t {
  AppWindow,
  ArrowRight,
  ArrowUpDown,
  ArrowUpRight,
  AudioWaveform,
  Book,
  Calendar,
  ChartColumn,
  Check,
  ChevronLeft,
  ChevronRight,
  ChevronsUpDown,
  CircleAlert,
  CircleArrowDown,
  CircleCheck,
  CircleX,
  Command,
  Copy,
  CreditCard,
  EyeOff,
  Eye,
  FileText,
  House,
  Info,
  KeyRound,
  Layers,
  ListChecks,
  ListFilter,
  ListPlus,
  Mail,
  MessageCircle,
  MessageSquareText,
  Mic,
  Minus,
  PanelLeft,
  Pause,
  Pencil,
  PersonStanding,
  PinOff,
  Pin,
  Play,
  Plus,
  RefreshCcwDot,
  RefreshCw,
  RotateCcw,
  RotateCw,
  Search,
  Settings,
  SlidersHorizontal,
  Sparkle,
  Sparkles,
  Square,
  Trash2,
  TriangleAlert,
  WandSparkles,
  X,
};
inline constexpr int kIconCount = 56;

std::string_view path(IconName name);

// An embedded SVG icon tinted with one colour, square at round(1.15 x size) px.
struct Icon {
  float size = 16;
  framework::Hsla color;
  IconName name = IconName::X;

  float box_px() const;
  framework::AnyElement render() const;
  // Tinted tint(h) at the hover of the control around it (hover_fill).
  framework::AnyElement render_following(std::function<framework::Hsla(float)> tint) const;
};

}  // namespace tavrin::ui::icon

// Menu models.
#include <mutex>
#include <vector>

#include "include/cef_menu_model.h"

namespace cef_runtime {
namespace {

// Items are held by value in |items_|, and each public method takes |mutex_| for its own read or
// change. Every by-command-id method resolves the index with GetIndexOf and then calls its *At
// counterpart. An unknown id gives -1, which fails Valid, so those calls answer false, empty, -1
// or MENUITEMTYPE_NONE.
class MenuModelImpl : public CefMenuModel {
 public:
  // |delegate| is only stored here and handed on to each submenu created below.
  MenuModelImpl(CefRefPtr<CefMenuModelDelegate> delegate, bool is_sub)
      : delegate_(delegate), is_sub_(is_sub) {}

  bool IsSubMenu() override { return is_sub_; }
  // Answers true even when the menu was already empty. Dropping a submenu item also drops this
  // model's reference to the submenu.
  bool Clear() override {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
    return true;
  }
  int GetCount() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(items_.size());
  }
  // Separators get command id -1, and IndexOfLocked skips them, so no id lookup ever finds one.
  bool AddSeparator() override { return InsertSeparatorAt(-1); }
  bool AddItem(int command_id, const CefString& label) override {
    return Insert(-1, MakeItem(MENUITEMTYPE_COMMAND, command_id, label, -1));
  }
  bool AddCheckItem(int command_id, const CefString& label) override {
    return Insert(-1, MakeItem(MENUITEMTYPE_CHECK, command_id, label, -1));
  }
  bool AddRadioItem(int command_id, const CefString& label,
                    int group_id) override {
    return Insert(-1, MakeItem(MENUITEMTYPE_RADIO, command_id, label, group_id));
  }
  CefRefPtr<CefMenuModel> AddSubMenu(int command_id,
                                     const CefString& label) override {
    return InsertSubMenuAt(-1, command_id, label);
  }
  bool InsertSeparatorAt(int index) override {
    return Insert(index, MakeItem(MENUITEMTYPE_SEPARATOR, -1, CefString(), -1));
  }
  bool InsertItemAt(int index, int command_id,
                    const CefString& label) override {
    return Insert(index, MakeItem(MENUITEMTYPE_COMMAND, command_id, label, -1));
  }
  bool InsertCheckItemAt(int index, int command_id,
                         const CefString& label) override {
    return Insert(index, MakeItem(MENUITEMTYPE_CHECK, command_id, label, -1));
  }
  bool InsertRadioItemAt(int index, int command_id, const CefString& label,
                         int group_id) override {
    return Insert(index,
                  MakeItem(MENUITEMTYPE_RADIO, command_id, label, group_id));
  }
  CefRefPtr<CefMenuModel> InsertSubMenuAt(int index, int command_id,
                                          const CefString& label) override {
    Item item = MakeItem(MENUITEMTYPE_SUBMENU, command_id, label, -1);
    // The submenu shares this menu's delegate and reports IsSubMenu true.
    item.submenu = new MenuModelImpl(delegate_, true);
    CefRefPtr<CefMenuModel> sub = item.submenu;
    // If the index is refused, null is returned and the new submenu goes away with its last
    // reference.
    return Insert(index, item) ? sub : nullptr;
  }
  // With duplicate command ids, only the first non-separator item that has the id is removed.
  bool Remove(int command_id) override { return RemoveAt(GetIndexOf(command_id)); }
  bool RemoveAt(int index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Valid(index)) return false;
    items_.erase(items_.begin() + index);
    return true;
  }
  int GetIndexOf(int command_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return IndexOfLocked(command_id);
  }
  int GetCommandIdAt(int index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return Valid(index) ? items_[index].command_id : -1;
  }
  // Any id is accepted, even on a separator, but lookups by id still pass over separators.
  bool SetCommandIdAt(int index, int command_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Valid(index)) return false;
    items_[index].command_id = command_id;
    return true;
  }
  CefString GetLabel(int command_id) override {
    return GetLabelAt(GetIndexOf(command_id));
  }
  CefString GetLabelAt(int index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return Valid(index) ? items_[index].label : CefString();
  }
  bool SetLabel(int command_id, const CefString& label) override {
    return SetLabelAt(GetIndexOf(command_id), label);
  }
  bool SetLabelAt(int index, const CefString& label) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Valid(index)) return false;
    items_[index].label = label;
    return true;
  }
  MenuItemType GetType(int command_id) override {
    return GetTypeAt(GetIndexOf(command_id));
  }
  MenuItemType GetTypeAt(int index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return Valid(index) ? items_[index].type : MENUITEMTYPE_NONE;
  }
  int GetGroupId(int command_id) override {
    return GetGroupIdAt(GetIndexOf(command_id));
  }
  int GetGroupIdAt(int index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return Valid(index) ? items_[index].group_id : -1;
  }
  bool SetGroupId(int command_id, int group_id) override {
    return SetGroupIdAt(GetIndexOf(command_id), group_id);
  }
  bool SetGroupIdAt(int index, int group_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Valid(index)) return false;
    items_[index].group_id = group_id;
    return true;
  }
  CefRefPtr<CefMenuModel> GetSubMenu(int command_id) override {
    return GetSubMenuAt(GetIndexOf(command_id));
  }
  CefRefPtr<CefMenuModel> GetSubMenuAt(int index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // An item that is not a submenu holds a null |submenu|, so null comes back for it as well.
    return Valid(index) ? items_[index].submenu : nullptr;
  }
  bool IsVisible(int command_id) override {
    return IsVisibleAt(GetIndexOf(command_id));
  }
  bool IsVisibleAt(int index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return Valid(index) && items_[index].visible;
  }
  bool SetVisible(int command_id, bool visible) override {
    return SetVisibleAt(GetIndexOf(command_id), visible);
  }
  bool SetVisibleAt(int index, bool visible) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Valid(index)) return false;
    items_[index].visible = visible;
    return true;
  }
  bool IsEnabled(int command_id) override {
    return IsEnabledAt(GetIndexOf(command_id));
  }
  bool IsEnabledAt(int index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return Valid(index) && items_[index].enabled;
  }
  bool SetEnabled(int command_id, bool enabled) override {
    return SetEnabledAt(GetIndexOf(command_id), enabled);
  }
  bool SetEnabledAt(int index, bool enabled) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Valid(index)) return false;
    items_[index].enabled = enabled;
    return true;
  }
  bool IsChecked(int command_id) override {
    return IsCheckedAt(GetIndexOf(command_id));
  }
  bool IsCheckedAt(int index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return Valid(index) && items_[index].checked;
  }
  bool SetChecked(int command_id, bool checked) override {
    return SetCheckedAt(GetIndexOf(command_id), checked);
  }
  bool SetCheckedAt(int index, bool checked) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Valid(index)) return false;
    Item& item = items_[index];
    // Only check and radio items hold a checked state; for any other type this answers false and
    // changes nothing.
    if (item.type != MENUITEMTYPE_CHECK && item.type != MENUITEMTYPE_RADIO)
      return false;
    // Checking a radio item clears the others of its group.
    if (checked && item.type == MENUITEMTYPE_RADIO) {
      // The loop also clears the item itself, which is set again below. For example, with radio
      // items A and B in group 1 and A checked, checking B leaves A unchecked and B checked.
      // Unchecking a radio item touches no other item.
      for (Item& other : items_)
        if (other.type == MENUITEMTYPE_RADIO && other.group_id == item.group_id)
          other.checked = false;
    }
    item.checked = checked;
    return true;
  }
  bool HasAccelerator(int command_id) override {
    return HasAcceleratorAt(GetIndexOf(command_id));
  }
  bool HasAcceleratorAt(int index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return Valid(index) && items_[index].has_accelerator;
  }
  bool SetAccelerator(int command_id, int key_code, bool shift_pressed,
                      bool ctrl_pressed, bool alt_pressed) override {
    return SetAcceleratorAt(GetIndexOf(command_id), key_code, shift_pressed,
                            ctrl_pressed, alt_pressed);
  }
  bool SetAcceleratorAt(int index, int key_code, bool shift_pressed,
                        bool ctrl_pressed, bool alt_pressed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Valid(index)) return false;
    Item& item = items_[index];
    // Setting an accelerator again overwrites the previous key and modifiers.
    item.has_accelerator = true;
    item.key_code = key_code;
    item.shift = shift_pressed;
    item.ctrl = ctrl_pressed;
    item.alt = alt_pressed;
    return true;
  }
  bool RemoveAccelerator(int command_id) override {
    return RemoveAcceleratorAt(GetIndexOf(command_id));
  }
  bool RemoveAcceleratorAt(int index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Answers false when there is no accelerator. The key fields are left as they were but are no
    // longer reported, since GetAcceleratorAt checks the flag first.
    if (!Valid(index) || !items_[index].has_accelerator) return false;
    items_[index].has_accelerator = false;
    return true;
  }
  bool GetAccelerator(int command_id, int& key_code, bool& shift_pressed,
                      bool& ctrl_pressed, bool& alt_pressed) override {
    return GetAcceleratorAt(GetIndexOf(command_id), key_code, shift_pressed,
                            ctrl_pressed, alt_pressed);
  }
  bool GetAcceleratorAt(int index, int& key_code, bool& shift_pressed,
                        bool& ctrl_pressed, bool& alt_pressed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // On false, the output references keep whatever values the caller passed in.
    if (!Valid(index) || !items_[index].has_accelerator) return false;
    const Item& item = items_[index];
    key_code = item.key_code;
    shift_pressed = item.shift;
    ctrl_pressed = item.ctrl;
    alt_pressed = item.alt;
    return true;
  }

 private:
  struct Item {
    // A fresh item is visible and enabled, unchecked, and has no accelerator; MakeItem sets only
    // its type, id, label and group.
    MenuItemType type = MENUITEMTYPE_NONE;
    int command_id = -1;
    CefString label;
    int group_id = -1;
    CefRefPtr<CefMenuModel> submenu;
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    bool has_accelerator = false;
    int key_code = 0;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
  };

  static Item MakeItem(MenuItemType type, int command_id,
                       const CefString& label, int group_id) {
    Item item;
    item.type = type;
    item.command_id = command_id;
    item.label = label;
    item.group_id = group_id;
    return item;
  }
  // Caller must hold |mutex_|: it reads |items_| without locking.
  bool Valid(int index) const {
    return index >= 0 && index < static_cast<int>(items_.size());
  }
  // Caller must hold |mutex_|. Returns the first matching non-separator item, or -1 when none
  // matches.
  int IndexOfLocked(int command_id) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].command_id == command_id &&
          items_[i].type != MENUITEMTYPE_SEPARATOR)
        return static_cast<int>(i);
    return -1;
  }
  // |index| -1 appends.
  bool Insert(int index, const Item& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Any index from 0 to the item count is accepted; the count itself appends. For example, with
    // 3 items, index 3 appends, while 4 or -2 is refused.
    if (index == -1) index = static_cast<int>(items_.size());
    if (index < 0 || index > static_cast<int>(items_.size())) return false;
    items_.insert(items_.begin() + index, item);
    return true;
  }

  CefRefPtr<CefMenuModelDelegate> delegate_;
  const bool is_sub_;
  std::mutex mutex_;
  std::vector<Item> items_;
  IMPLEMENT_REFCOUNTING(MenuModelImpl);
};

}  // namespace
}  // namespace cef_runtime

CefRefPtr<CefMenuModel> CefMenuModel::CreateMenuModel(
    CefRefPtr<CefMenuModelDelegate> delegate) {
  // Models made here are top-level: IsSubMenu answers false for them.
  return new cef_runtime::MenuModelImpl(delegate, false);
}

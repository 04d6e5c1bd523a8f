// An editable menu: commands, check and radio items, separators and
// sub-menus, addressed by command id or by index.
#ifndef CEF_INCLUDE_CEF_MENU_MODEL_H_
#define CEF_INCLUDE_CEF_MENU_MODEL_H_

#include "include/cef_base.h"
#include "include/cef_menu_model_delegate.h"

// Most operations come in pairs: one takes a command id and one, named with At, takes a position.
// So SetLabelAt(GetIndexOf(id), label) reaches the same item as SetLabel(id, label) while that id
// is present.
class CefMenuModel : public virtual CefBaseRefCounted {
 public:
  typedef cef_menu_item_type_t MenuItemType;

  // Builds a standalone model bound to |delegate|, apart from the models a browser hands to
  // OnBeforeContextMenu.
  static CefRefPtr<CefMenuModel> CreateMenuModel(
      CefRefPtr<CefMenuModelDelegate> delegate);

  virtual bool IsSubMenu() = 0;
  // Clearing the model given to OnBeforeContextMenu leaves it empty, and then no menu is shown.
  virtual bool Clear() = 0;
  virtual int GetCount() = 0;
  virtual bool AddSeparator() = 0;
  virtual bool AddItem(int command_id, const CefString& label) = 0;
  virtual bool AddCheckItem(int command_id, const CefString& label) = 0;
  // Radio items that share |group_id| act as one group, so checking one of them unchecks the
  // others in that group.
  virtual bool AddRadioItem(int command_id, const CefString& label,
                            int group_id) = 0;
  // Answers the new sub-menu, which is filled with the same Add and Insert calls as its parent.
  virtual CefRefPtr<CefMenuModel> AddSubMenu(int command_id,
                                             const CefString& label) = 0;
  // The Insert variants put the entry at |index| and move later entries one position down, so
  // indexes read before the call no longer match.
  virtual bool InsertSeparatorAt(int index) = 0;
  virtual bool InsertItemAt(int index, int command_id,
                            const CefString& label) = 0;
  virtual bool InsertCheckItemAt(int index, int command_id,
                                 const CefString& label) = 0;
  virtual bool InsertRadioItemAt(int index, int command_id,
                                 const CefString& label, int group_id) = 0;
  virtual CefRefPtr<CefMenuModel> InsertSubMenuAt(int index, int command_id,
                                                  const CefString& label) = 0;
  virtual bool Remove(int command_id) = 0;
  virtual bool RemoveAt(int index) = 0;
  // -1 when not found.
  virtual int GetIndexOf(int command_id) = 0;
  // Valid indexes run from 0 to GetCount() - 1; with 3 items, GetCommandIdAt(2) reads the last
  // one.
  virtual int GetCommandIdAt(int index) = 0;
  virtual bool SetCommandIdAt(int index, int command_id) = 0;
  virtual CefString GetLabel(int command_id) = 0;
  virtual CefString GetLabelAt(int index) = 0;
  virtual bool SetLabel(int command_id, const CefString& label) = 0;
  virtual bool SetLabelAt(int index, const CefString& label) = 0;
  virtual MenuItemType GetType(int command_id) = 0;
  virtual MenuItemType GetTypeAt(int index) = 0;
  virtual int GetGroupId(int command_id) = 0;
  virtual int GetGroupIdAt(int index) = 0;
  virtual bool SetGroupId(int command_id, int group_id) = 0;
  virtual bool SetGroupIdAt(int index, int group_id) = 0;
  virtual CefRefPtr<CefMenuModel> GetSubMenu(int command_id) = 0;
  virtual CefRefPtr<CefMenuModel> GetSubMenuAt(int index) = 0;
  virtual bool IsVisible(int command_id) = 0;
  virtual bool IsVisibleAt(int index) = 0;
  virtual bool SetVisible(int command_id, bool visible) = 0;
  virtual bool SetVisibleAt(int index, bool visible) = 0;
  virtual bool IsEnabled(int command_id) = 0;
  virtual bool IsEnabledAt(int index) = 0;
  virtual bool SetEnabled(int command_id, bool enabled) = 0;
  virtual bool SetEnabledAt(int index, bool enabled) = 0;
  virtual bool IsChecked(int command_id) = 0;
  virtual bool IsCheckedAt(int index) = 0;
  virtual bool SetChecked(int command_id, bool checked) = 0;
  virtual bool SetCheckedAt(int index, bool checked) = 0;
  virtual bool HasAccelerator(int command_id) = 0;
  virtual bool HasAcceleratorAt(int index) = 0;
  // A key code plus three modifier flags; SetAccelerator(id, key, true, true, false) asks for
  // Shift+Ctrl+key.
  virtual bool SetAccelerator(int command_id, int key_code, bool shift_pressed,
                              bool ctrl_pressed, bool alt_pressed) = 0;
  virtual bool SetAcceleratorAt(int index, int key_code, bool shift_pressed,
                                bool ctrl_pressed, bool alt_pressed) = 0;
  virtual bool RemoveAccelerator(int command_id) = 0;
  virtual bool RemoveAcceleratorAt(int index) = 0;
  // Fills the reference arguments; check the bool result before reading them.
  virtual bool GetAccelerator(int command_id, int& key_code,
                              bool& shift_pressed, bool& ctrl_pressed,
                              bool& alt_pressed) = 0;
  virtual bool GetAcceleratorAt(int index, int& key_code, bool& shift_pressed,
                                bool& ctrl_pressed, bool& alt_pressed) = 0;
};

#endif  // CEF_INCLUDE_CEF_MENU_MODEL_H_

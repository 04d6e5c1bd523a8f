// Page-side wrapper of the native extension.

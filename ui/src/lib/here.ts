// Page texts whose Windows wording names a place or part that this PC has under another name.
// They all live in this one table so they are easy to review.
//
//   Windows wording       here
//   "C:\Montaro"          "~/Montaro" (an example downloads folder)
//   "the Recycle Bin"     "the Trash"
//   "(D:)" after a drive  "(/mnt/footage)": the file system's mount point
//   "Open in File Explorer"  "Open in File Manager"
//   "Show in File Explorer"  "Show in File Manager"
//   "Show in Explorer"    "Show in File Manager" (the same `showInFiles`)
//   "File Explorer"       "File Manager"
//   "when Windows starts"  "when you log in"
export const here = {
  exampleDownloadsFolder: '~/Montaro',
  trash: 'the Trash',
  // what stands in brackets after a drive's name: its mount point, where Windows has its letter
  driveMark: (root: string): string => root,
  openInFiles: 'Open in File Manager',
  showInFiles: 'Show in File Manager',
  filesApp: 'File Manager',
  atStartup: 'when you log in',
} as const;

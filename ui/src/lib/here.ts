// Page texts whose Windows wording names a place or part that this PC has under another name.
// They all live in this one table so they are easy to review.
//
//   Windows wording       here
//   "C:\Montaro"          "~/Montaro" (an example downloads folder)
//   "the Recycle Bin"     "the Trash"
export const here = {
  exampleDownloadsFolder: '~/Montaro',
  trash: 'the Trash',
} as const;

// How a script is bundled for a page of this program: one self-contained file for the
// browsers engineers use. The page's build and the benchmark's bare-library page share it.
export function bundleOptions(nodePaths) {
  return {
    bundle: true,
    write: false,
    format: 'iife',
    platform: 'browser',
    target: ['chrome100', 'firefox100', 'safari15'],
    minify: true,
    legalComments: 'none',
    charset: 'ascii',
    nodePaths,
    logLevel: 'warning',
  }
}

// A bundled script made safe to stand inline: nothing in it may end the script element early.
export const inlineScript = (code) => code.replace(/<\/(script)/gi, '<\\/$1').replace(/<!--/g, '<\\!--')

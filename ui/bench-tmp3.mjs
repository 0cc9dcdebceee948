import { unified } from 'unified';
import remarkParse from 'remark-parse';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import { fromMarkdown } from 'mdast-util-from-markdown';
const para = (i) => `## Section ${i}\n\nSome **bold** text and a [link](https://example.com/${i}) with \`code\` and more words to fill the line, lorem ipsum dolor sit amet.\n\n- item one\n- item two with *em*\n\n\`\`\`js\nconst a = ${i};\n\`\`\`\n\n`;
let big = ''; for (let i = 0; big.length < Number(process.argv[2]); i++) big += para(i);
const segs = big.split(/\n\n(?=\S)/);
for (const [name, p] of [['plain', unified().use(remarkParse)], ['gfm', unified().use(remarkParse).use(remarkGfm)], ['gfm+math', unified().use(remarkParse).use(remarkGfm).use(remarkMath)]]) {
  for (let rep = 0; rep < 2; rep++) {
  let t = performance.now();
  for (const s of segs) p.parse(s);
  console.log(name, 'segs', Math.round(performance.now() - t));
  }
}
let t = performance.now(); for (const s of segs) fromMarkdown(s); console.log('fromMarkdown segs', Math.round(performance.now() - t));
t = performance.now(); fromMarkdown(big); console.log('fromMarkdown whole', Math.round(performance.now() - t));
